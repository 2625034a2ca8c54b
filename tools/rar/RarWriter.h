#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ld {

// Writes RAR 4.x archives with the "store" method (no compression), as single archives or as
// volume sets named "NAME.part1.rar", "NAME.part2.rar", ... The local platform builds its game
// packages with it, and the install tests build both sound archives and deliberately broken
// ones: the fault switches below produce exactly one defect each and nothing else.
//
// Entries are written as a Windows RAR would write them: host OS Win32, "\" separators, DOS time
// in local time, attribute 0x20 for files and 0x10 for folders. Names with characters beyond ASCII
// also carry RAR's UTF-16 name. File contents are streamed from disk, so packages of any size
// (64-bit sizes included) need no more than a small buffer.

struct CRarEntry {
    // UTF-8, "/" between parts. Written as given apart from "/" becoming "\": names with "..",
    // absolute names and the like are kept so that tests can build hostile archives.
    std::string name;
    std::string data;       // the contents, used when sourcePath is empty
    std::string sourcePath; // a file whose contents are streamed into the archive
    bool directory = false; // a folder entry; data and sourcePath are ignored
    // Modification time; 0 takes the source file's time, or 1980-01-01 00:00 (the earliest DOS
    // time) when there is none, so that archives of in-memory data are the same on every run.
    time_t mtime = 0;
    // Begins a new volume with this entry, so that a boundary falls exactly before it. Any entry
    // with this set makes the archive a volume set.
    bool startsVolume = false;

    // Faults. wrongCrc stores the complement of the data's CRC-32 (in the last part of a split
    // file, which carries the whole file's CRC). encryptedFlag sets the "encrypted" flag (0x04)
    // on every part while the data stays plain.
    bool wrongCrc = false;
    bool encryptedFlag = false;
};

struct CRarOptions {
    // Largest size of one volume in bytes; 0 writes a single archive unless an entry starts a
    // volume. Files that do not fit are split across volumes (split-after / split-before flags).
    int64_t volumeSize = 0;
    // Moves a file that would be split to the start of the next volume instead, when it fits
    // there whole, so that volume boundaries fall between files. Larger files are still split.
    bool splitBetweenFiles = false;
};

// Writes `entries` in order. `archivePath` names a single archive ("dir/NAME.rar"); for a volume
// set it names the set, and the volumes are "dir/NAME.partN.rar" (a given ".partN" is dropped),
// N zero-padded to the width of the volume count as RAR does ("part01" .. "part12"). A set of one
// volume is still named ".part1.rar" and flagged as a volume. volumesWritten receives the paths
// in order on success. On failure every file written is removed, and error says what failed on which file.
bool WriteRar(const std::string& archivePath, const std::vector<CRarEntry>& entries, const CRarOptions& options,
              std::vector<std::string>* volumesWritten, std::string* error);

// The names of a `count`-volume set for `archivePath`, as WriteRar gives them.
std::vector<std::string> RarVolumeNames(const std::string& archivePath, size_t count);

// Appends entries for a file, or for a folder and everything below it (folders before their
// contents, names sorted), named `nameInArchive` and below it. Files are streamed later from
// their paths, so nothing is read here.
bool AddRarEntriesFromPath(const std::string& path, const std::string& nameInArchive, std::vector<CRarEntry>* entries,
                           std::string* error);

} // namespace ld
