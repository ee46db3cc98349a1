// Where the program keeps its data and which registry key it shares with the host: shared by the program and
// the host side (orva-inbox), so both find the same key.
#pragma once

#include <string>

namespace config {

// The family default of "REGISTRY" for a "MODE" value ("" for a mode without a family).
std::string FamilyRegistryKey(int viewerMode);
// The data folder's name under the roaming application-data folder for a "MODE" value.
const char* DataFolderName(int viewerMode);
// "MODE" of "Mode.ini" in the program folder (0 when the file or the key is missing).
int ViewerMode(const std::string& programDir);
// The per-user data folder for a "MODE" value, with a trailing separator.
std::string DataDir(int viewerMode);
// A "REGISTRY" value is used only when it lies under the family's key; otherwise the family key is.
bool IsFamilyKey(const std::string& value, int viewerMode);
// The host key the program in programDir uses: "REGISTRY" of its Config.ini, else the family key.
std::string HostRegistryKey(const std::string& programDir);

}  // namespace config
