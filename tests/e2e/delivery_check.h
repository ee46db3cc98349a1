// What the host saw and what it got: the names orva-msgtest assembled, and a delivered TIFF against the
// document that was sent (every page, row by row, with libtiff; tiffinfo and tiffcp accept it).
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fax_images.h"

namespace orva_test {

// The "== name <code> <name>" lines of msgtest's output.
inline std::vector<std::pair<int, std::string>> DeliveredNames(const std::string& hostOutput) {
  std::vector<std::pair<int, std::string>> names;
  static const std::regex line(R"(^== name (\d) ([^\r\n]*))", std::regex::multiline);
  for (auto it = std::sregex_iterator(hostOutput.begin(), hostOutput.end(), line); it != std::sregex_iterator(); ++it)
    names.push_back({std::stoi((*it)[1]), (*it)[2]});
  return names;
}

// The delivered file holds the first `pages` pages of the document (all of them, unless a call kept only the
// pages before a failure). scratch: a path tiffcp may write its copy to.
inline void CheckDelivered(const std::string& path, const std::string& document, size_t pages,
                           const std::string& scratch) {
  const convert_test::TiffRead got = convert_test::ReadTiff(path), sent = convert_test::ReadTiff(document);
  ASSERT_TRUE(got.Complete()) << path;
  ASSERT_TRUE(sent.Complete());
  ASSERT_GE(sent.pages.size(), pages);
  ASSERT_EQ(got.pages.size(), pages) << path;
  for (size_t i = 0; i < pages; ++i) {
    const convert_test::Bitmap &gotPage = got.pages[i].image, &sentPage = sent.pages[i].image;
    EXPECT_EQ(gotPage.width, sentPage.width) << "page " << i + 1;
    ASSERT_EQ(gotPage.height, sentPage.height) << "page " << i + 1;
    EXPECT_EQ(convert_test::DifferingRows(gotPage, sentPage), 0u)
        << "page " << i + 1 << ": rows that differ from the sent image";
  }
  std::string info, copy;
  EXPECT_EQ(convert_test::RunCommand("tiffinfo -D '" + path + "'", &info), 0) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  EXPECT_EQ(convert_test::RunCommand("tiffcp '" + path + "' '" + scratch + "'", &copy), 0) << copy;
}

}  // namespace orva_test
