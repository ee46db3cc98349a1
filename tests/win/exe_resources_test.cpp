// The resource directory of the built orva.exe, read as Explorer and the loader read it: every icon image has
// an id of its own, each numbered icon group of the image table holds its own images, and the program's icon
// is the first group.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/folders.h"
#include "res/resources.h"
// After the layer's headers: the system's names are macros.
#include "platform/wide_win.h"

namespace {

using ResName = std::variant<int, std::wstring>;

BOOL CALLBACK Collect(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  auto* names = reinterpret_cast<std::vector<ResName>*>(out);
  if (IS_INTRESOURCE(name))
    names->emplace_back(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
  else
    names->emplace_back(std::wstring(name));
  return TRUE;
}

std::vector<ResName> Names(HMODULE exe, LPCWSTR type) {
  std::vector<ResName> names;
  ::EnumResourceNamesW(exe, type, Collect, reinterpret_cast<LONG_PTR>(&names));
  return names;
}

#pragma pack(push, 2)
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
struct GroupHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

std::vector<int> GroupImages(HMODULE exe, LPCWSTR group) {
  HRSRC found = ::FindResourceW(exe, group, RT_GROUP_ICON);
  if (!found) return {};
  const auto* header = static_cast<const GroupHeader*>(::LockResource(::LoadResource(exe, found)));
  const auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
  std::vector<int> ids;
  for (WORD i = 0; i < header->count; ++i) ids.push_back(entries[i].id);
  return ids;
}

TEST(ExeResources, IconImagesAreNumberedOnceAndTheProgramIconComesFirst) {
  const std::wstring path = plat::win::Wide(plat::ExecutableDir() + "\\..\\..\\" ORVA_EXE);
  HMODULE exe = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << ::GetLastError();

  const std::vector<ResName> images = Names(exe, RT_ICON);
  std::set<int> imageIds;
  for (const ResName& n : images) {
    ASSERT_TRUE(std::holds_alternative<int>(n));
    EXPECT_TRUE(imageIds.insert(std::get<int>(n)).second) << "icon image " << std::get<int>(n) << " twice";
  }

  const std::vector<ResName> groups = Names(exe, RT_GROUP_ICON);
  ASSERT_FALSE(groups.empty());
  ASSERT_TRUE(std::holds_alternative<std::wstring>(groups.front()));
  EXPECT_EQ(std::get<std::wstring>(groups.front()), L"ORVA");

  // Each group's images are its own: with doubled numbers, two groups would show the same pictures.
  std::set<int> used;
  auto check = [&](LPCWSTR group, const std::string& what) {
    const std::vector<int> ids = GroupImages(exe, group);
    EXPECT_FALSE(ids.empty()) << what;
    for (int id : ids) {
      EXPECT_TRUE(imageIds.count(id)) << what << " names the missing image " << id;
      EXPECT_TRUE(used.insert(id).second) << what << " shares image " << id;
    }
  };
  check(L"ORVA", "the program icon");
  for (const res::Image& image : res::Images()) {
    if (image.kind == res::ImageKind::Icon)
      check(MAKEINTRESOURCEW(image.id), "icon " + std::to_string(image.id) + " (" + std::string(image.name) + ")");
    else
      EXPECT_NE(::FindResourceW(exe, MAKEINTRESOURCEW(image.id), RT_BITMAP), nullptr) << "bitmap " << image.id;
  }
  ::FreeLibrary(exe);
}

}  // namespace
