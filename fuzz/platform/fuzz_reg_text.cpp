// .reg text of any bytes: applying it never fails, what is formatted reads back to the same tree, and the
// store's rewrite after a change keeps every line it did not change: the tree it reads back is the changed
// tree, it holds as many lines not understood (a dropped deletion can change what a kept line is taken for,
// never that it is not understood), and rewriting it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace {

using plat::RegNode;

std::string Format(const RegNode& tree) { return plat::FormatRegText(tree, "HKEY_CURRENT_USER"); }

std::size_t Problems(std::string_view text) {
  RegNode cu;
  std::vector<std::string> problems;
  plat::ApplyRegText(text, &cu, nullptr, &problems);
  return problems.size();
}

void Change(RegNode& tree) {
  RegNode* key = tree.AddChild("SOFTWARE")->AddChild("OMNIVEX")->AddChild("PARLO");
  plat::RegValue v;
  v.name = "OrvHWND";
  v.type = plat::kRegDword;
  v.dword = 0x80000001u;
  key->SetValue(v);
  if (!tree.children.empty() && !tree.children.front()->values.empty())
    tree.children.front()->values.erase(tree.children.front()->values.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegNode cu, lm;
  plat::ApplyRegText(text, &cu, &lm);
  const std::string first = Format(cu);
  RegNode again;
  plat::ApplyRegText(first, &again, nullptr);
  if (Format(again) != first) __builtin_trap();

  const std::string rewritten = plat::RewriteRegText(text, plat::RegRoot::CurrentUser, Change);
  RegNode expected;
  plat::ApplyRegText(text, &expected, nullptr);
  Change(expected);
  RegNode got;
  plat::ApplyRegText(rewritten, &got, nullptr);
  if (Format(got) != Format(expected)) __builtin_trap();
  if (Problems(rewritten) != Problems(text)) __builtin_trap();
  if (plat::RewriteRegText(rewritten, plat::RegRoot::CurrentUser, [](RegNode&) {}) != rewritten) __builtin_trap();
  return 0;
}
