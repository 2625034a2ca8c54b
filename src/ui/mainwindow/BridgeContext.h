// The one web context of the process that every browser shares: one network process, one cookie
// jar and one set of web storage below WebBrowserSettings::dataDir, so a sign-in made in any
// page is seen by all of them and survives a restart.
//
// Thread: the UI thread only.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace ld {

// Created on first use from the settings of that moment; lives as long as the process, like
// the network process it stands for. Without a data folder the context keeps nothing on disk.
WebKitWebContext* SharedWebContext();

} // namespace ld
