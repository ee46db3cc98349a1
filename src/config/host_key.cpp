/*
 * The mode number from Mode.ini selects a registry family and a data folder, and HostRegistryKey
 * combines both to find the key named in that folder's Config.ini. Nothing is stored here, so each
 * call reads the files afresh.
 */
#include "config/host_key.h"

#include "platform/folders.h"
#include "platform/profile.h"

namespace config {

std::string FamilyRegistryKey(int viewerMode) {
  switch (viewerMode) {
    case 0: return "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO";
    case 1: return "HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK";
    default: return "";
  }
}

const char* DataFolderName(int viewerMode) {
  switch (viewerMode) {
    case 0: return "Glimra for Parlo+";
    case 1: return "Glimra for qx-link";
    default: return "";
  }
}

int ViewerMode(const std::string& programDir) {
  return static_cast<int>(plat::GetPrivateProfileInt("SYSTEM", "MODE", 0, programDir + plat::kPathSep + "Mode.ini"));
}

std::string DataDir(int viewerMode) {
  return plat::RoamingAppDataDir() + plat::kPathSep + DataFolderName(viewerMode) + plat::kPathSep;
}

bool IsFamilyKey(const std::string& value, int viewerMode) {
  const std::string family = FamilyRegistryKey(viewerMode);
  // Only the beginning is compared, case included, so subkeys of the family pass. A mode without a
  // family has an empty prefix, which accepts any value.
  return value.compare(0, family.size(), family) == 0;
}

std::string HostRegistryKey(const std::string& programDir) {
  const int mode = ViewerMode(programDir);
  const std::string family = FamilyRegistryKey(mode);
  const std::string value =
      plat::GetPrivateProfileString("SYSTEM", "REGISTRY", family, 512, DataDir(mode) + "Config.ini");
  // Same choice as in Loadini, but without the backup copy or any change to the file.
  return IsFamilyKey(value, mode) ? value : family;
}

}  // namespace config
