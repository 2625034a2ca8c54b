// Which Windows a game sees here, and whether a catalogue entry's supported-systems mask admits
// it. Games run through Wine, so the running system is the Windows version the game's Wine
// prefix presents, read from the prefix's registry; a machine without a prefix gets what a new
// prefix presents.
#pragma once

#include <string>

namespace ld {

class CWineRegistry;

struct WindowsVersion {
    int major = 0;
    int minor = 0;
    bool server = false; // a server edition (ProductType other than "WinNT")
    bool is64 = false;   // a 64-bit system, where 32-bit games run under emulation
};

// The system's bit of a supported-systems mask: 1 for the 4.x family (4.0, 4.10, 4.90), 2 for
// 5.0, 4 for 5.1, 16 for 5.2, 64 for a 6.0 workstation, 256 for a 6.0 or 6.1 server, 1024 for a
// 6.1 workstation, doubled on a 64-bit system; 0 for other 4.x and 6.x minors, -1 for other
// majors (a system the catalogue never knew).
int SystemMaskBit(const WindowsVersion& version);

// True when `mask` admits the system. A mask of 0 puts no restriction; a bit of 0 or -1 never
// passes any other mask.
bool SystemAdmitsMask(int mask, const WindowsVersion& version);

// The version a Wine prefix's registry presents (the CurrentVersion key of Windows NT in the
// machine hive, the product type, a 64-bit prefix by its Wow6432Node). An empty registry
// gives what a new prefix of the installed Wine presents: 64-bit Windows 10.
WindowsVersion PresentedWindowsVersion(const CWineRegistry& registry);

// The version games see on this machine: the prefix of `configuredPrefix` (the WinePrefix
// setting; see ResolveWinePrefix), or a new prefix's when there is none.
WindowsVersion RunningWindowsVersion(const std::string& configuredPrefix);

} // namespace ld
