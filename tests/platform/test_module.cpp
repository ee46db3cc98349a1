/*
 * Checks that plat::Module loads a shared library by full path, resolves its exports, and explains
 * a refused load in the error text.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AnswerFn = int();

TEST(Module, LoadsByFullPathAndFindsItsExports) {
  plat::Module m;
  std::string error;
  ASSERT_TRUE(m.Load(ORVA_FIXTURE_MODULE, &error)) << error;
  EXPECT_TRUE(m.Loaded());
  const auto answer = reinterpret_cast<AnswerFn*>(m.Symbol("OrvaFixtureAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(m.Symbol("OrvaFixtureMissing"), nullptr);
}

TEST(Module, RefusesWhatItCannotLoadAndSaysWhy) {
  struct Case {
    std::string path, reason;
  } cases[] = {
      {ORVA_FIXTURE_UNRESOLVED_MODULE, "OrvaFixtureNowhere"},  // resolved at load, not at the first call
      {std::string(ORVA_FIXTURE_MODULE) + ".gone", ".gone"},
      {"libc.so.6", "not a full path"},  // never looked up along the library path
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps an earlier load from hiding a failure. After a refused
    // load Symbol must return null for a name the good fixture does export.
    plat::Module m;
    std::string error;
    EXPECT_FALSE(m.Load(c.path, &error)) << c.path;
    EXPECT_FALSE(m.Loaded());
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    EXPECT_EQ(m.Symbol("OrvaFixtureAnswer"), nullptr);
  }
}

}  // namespace
