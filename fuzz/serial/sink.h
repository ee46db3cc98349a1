// A sink that checks what the framers post: every text is non-empty and bounded by what was fed.
#pragma once

#include <cstdlib>
#include <string>

#include "serial/framer.h"

struct CheckingSink : serial::FrameSink {
  size_t fed = 0;
  void Check(const std::string& s, size_t max) {
    if (s.empty() || s.size() > max || s.size() > fed) std::abort();
  }
  void BoxText(std::string t) override { Check(t, serial::kRingSize); }
  void BoxAck(int b) override {
    if (b != 6 && b != 21) std::abort();
  }
  void ModemLine(std::string t) override { Check(t, serial::kRingSize); }
  void HdlcFrame(std::string f) override {
    Check(f, serial::kHdlcMax);
    if (f.size() < 4 || static_cast<uint8_t>(f[0]) != 0xFF || f[f.size() - 2] != 0x10 || f.back() != 0x03) std::abort();
  }
  void PageBuffer(int i) override {
    if (i != 0 && i != 1) std::abort();
  }
  void Trace(const char* t) override {
    if (t == nullptr) std::abort();
  }
};
