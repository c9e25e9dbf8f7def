// The one place that states how facts of the Windows platform are answered
// on Linux. Facts that have no meaning here get a fixed answer; folders map
// to XDG and system folders, each of which an environment variable can move
// (so that tests, and installations, use folders of their own).
#pragma once

#include <cstdint>

namespace Kestro::Platform::WindowsFacts {

// --- Folders ------------------------------------------------------------------
// Each environment variable, when set to an absolute path, replaces the
// default. A relative value is ignored, as the XDG rules say.

// The user's (roaming) application-data folder: $XDG_CONFIG_HOME, default
// $HOME/.config.
inline constexpr const char* UserAppDataEnv = "XDG_CONFIG_HOME";
inline constexpr const char* UserAppDataDefault = ".config";  // below $HOME
// The user's documents folder: $XDG_DOCUMENTS_DIR, default $HOME/Documents.
inline constexpr const char* DocumentsEnv = "XDG_DOCUMENTS_DIR";
inline constexpr const char* DocumentsDefault = "Documents";  // below $HOME
// The machine-wide application-data folder (the machine options file lives
// below it): $KESTRO_COMMON_APPDATA, default /etc/xdg (the XDG system
// configuration folder). Only administrators can normally write there, which
// the options store detects and honours.
inline constexpr const char* CommonAppDataEnv = "KESTRO_COMMON_APPDATA";
inline constexpr const char* CommonAppDataDefault = "/etc/xdg";
// The machine-wide "Common Files" folder: $KESTRO_COMMON_FILES, default
// /usr/local/share.
inline constexpr const char* CommonFilesEnv = "KESTRO_COMMON_FILES";
inline constexpr const char* CommonFilesDefault = "/usr/local/share";
// The machine-wide documents folder: $KESTRO_COMMON_DOCUMENTS, default /srv.
inline constexpr const char* CommonDocumentsEnv = "KESTRO_COMMON_DOCUMENTS";
inline constexpr const char* CommonDocumentsDefault = "/srv";
// The temporary folder: $TMPDIR when it names an existing folder, else /tmp
// (see TemporaryFolder in Kestro.Platform.PrivateFolders.h).
inline constexpr const char* TempEnv = "TMPDIR";
inline constexpr const char* TempDefault = "/tmp";
// The Windows folder and the system folder (where the system's programs are).
inline constexpr const char* WindowsDirectory = "/usr";
inline constexpr const char* SystemDirectory = "/usr/bin";
// The per-user folder of the inter-process message bus (mode 0700):
// $KESTRO_IPC_DIR, default $XDG_RUNTIME_DIR/kestro-ipc, or, without a runtime
// folder, <temporary folder>/kestro-ipc-<uid>.
inline constexpr const char* IpcDirEnv = "KESTRO_IPC_DIR";

// --- Operating-system facts ---------------------------------------------------
// Linux is none of the Windows products and editions the engine knows.
inline constexpr int PlatformId = 0;          // neither 9x (1) nor NT (2)
inline constexpr int OSMajorVersion = 0;      // not a Windows version
inline constexpr int OSMinorVersion = 0;
inline constexpr int ServicePackMajor = 0;
inline constexpr int ServicePackMinor = 0;
inline constexpr const char* ServicePackText = "";
inline constexpr uint32_t SuiteMask = 0;
inline constexpr bool IsMediaCenter = false;
inline constexpr bool IsTablet = false;
inline constexpr bool IsRemoteSession = false;
// There are no "Power Users" on Linux.
inline constexpr bool IsPowerUser = false;
// No WOW64 layer: no 32-bit emulation and no file-system redirection.
inline constexpr bool IsWow64 = false;
inline constexpr bool HasWow64Redirection = false;
// System colours: a fixed table in Kestro.Core.Utils.System.cpp.
// Administrator and elevation: the effective user is root (uid 0).
// Build number: the kernel release's leading numbers (uname), as
// major * 10000 + minor * 100 + patch (5.10.0 gives 51000).

}  // namespace Kestro::Platform::WindowsFacts
