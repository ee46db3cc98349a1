/*
 * Turns one call's record into the line of JSON that closes it. ToJson adds members to an outer
 * Writer in the order they are to appear, builds the nested times object in a second Writer and
 * hands its finished text to the first. String values pass through JsonString, whose escapes keep
 * line breaks out of the result.
 */
#include "call_record.h"

#include <cstdio>

namespace devsim {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Where char is signed, byte E9 would otherwise be negative, pass the < 0x20 test and print as
  // ffffffe9, cut short by the buffer.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes above 0x7e are shown as code points of the same value; the texts are ASCII anyway.
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out.push_back(char(c));
        }
    }
  }
  out += "\"";
  return out;
}

namespace {

class Writer {
 public:
  // Puts a comma before each member but the first. The key is copied unescaped, so it must hold no
  // quote or backslash.
  void Key(const char* k) {
    if (!first_) out_ += ",";
    first_ = false;
    out_ += "\"";
    out_ += k;
    out_ += "\":";
  }
  void Int(const char* k, int64_t v) {
    Key(k);
    out_ += std::to_string(v);
  }
  void Str(const char* k, const std::string& v) {
    Key(k);
    out_ += JsonString(v);
  }
  void Bool(const char* k, bool v) {
    Key(k);
    out_ += v ? "true" : "false";
  }
  void Num(const char* k, double v) {
    Key(k);
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    out_ += b;
  }
  // null keeps a moment that never came apart from 0, the start of the call.
  void Time(const char* k, int64_t v) {
    Key(k);
    out_ += v < 0 ? "null" : std::to_string(v);
  }
  void TimedList(const char* k, const std::vector<TimedText>& list) {
    Key(k);
    out_ += "[";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ",";
      out_ += "{\"t\":" + std::to_string(list[i].t) + ",\"text\":" + JsonString(list[i].text) + "}";
    }
    out_ += "]";
  }
  // The text goes in as it is, so the caller must pass complete, valid JSON.
  void Raw(const char* k, const std::string& json) {
    Key(k);
    out_ += json;
  }
  std::string Done() { return "{" + out_ + "}"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string CallRecord::ToJson() const {
  Writer w;
  w.Str("event", "call_end");
  w.Int("call", id);
  w.Str("kind", std::string(1, kind));
  w.Str("number", number);
  w.Str("document", document);
  w.Str("outcome", outcome);
  w.Str("routed_to", routedTo);
  w.Int("completion_code", completionCode);
  w.Str("completion_text", completionText);
  w.Int("pages_sent", pagesSent);
  w.Int("pages_confirmed", pagesConfirmed);
  w.Int("pages_in_file", pagesInFile);
  w.Int("bit_rate", bitRate);
  w.Int("rtn", rtn);
  w.Int("rtp", rtp);
  // Times count from the call's start, so the end time is also the duration; unset, it shows as -1
  // here but as null under times.
  w.Int("duration_ms", tEnd);
  w.Int("rate_max", rate);
  // 0 is also the level's default, so the flag has to tell whether there was noise.
  if (noise)
    w.Num("noise_dbm0", noiseDbm0);
  else
    w.Raw("noise_dbm0", "null");
  w.Int("delay_ms", delayMs);
  w.Str("sender_ident", ident);
  w.Str("remote_ident", remoteIdent);
  w.Int("late_blocks", lateBlocks);
  w.Int("max_late_us", maxLateUs);
  w.Int("lf_dropped", lfDropped);

  Writer t;
  t.Time("notify", tNotify);
  t.Time("accept", tAccept);
  t.Str("accept_answer", acceptAnswer);
  {
    std::string r = "[";
    for (size_t i = 0; i < rings.size(); ++i) {
      if (i) r += ',';
      r += std::to_string(rings[i]);
    }
    t.Raw("rings", r + "]");
  }
  t.Time("take", tTake);
  t.Time("ata", tAta);
  t.Time("answered", tAnswered);
  t.Time("connect", tConnect);
  t.Time("phase_e", tPhaseE);
  t.Time("release", tRelease);
  t.Time("on_hook", tOnHook);
  t.Time("end", tEnd);
  w.Raw("times", t.Done());

  w.TimedList("phase_d", phaseD);
  w.TimedList("commands", commands);
  w.TimedList("results", results);
  w.TimedList("pc_frames", pcFrames);
  w.TimedList("modem_frames", modemFrames);
  w.TimedList("pc_stray", pcStray);
  {
    std::string d = "[";
    for (size_t i = 0; i < modemData.size(); ++i) {
      const auto& b = modemData[i];
      d += (i ? "," : "");
      d += "{\"t\":" + std::to_string(b.tFirst) + ",\"t_end\":" + std::to_string(b.tEnd) +
           ",\"bytes\":" + std::to_string(b.bytes) + "}";
    }
    w.Raw("modem_data", d + "]");
  }
  w.TimedList("box", box);
  return w.Done();
}

}  // namespace devsim
