// orva-devsim: the simulated adapter box, Class 1 fax modem and remote fax on pseudo-terminals.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "sender.h"
#include "simulator.h"

namespace {

// Printed as it stands by --help and after an unknown option. The defaults in it are typed by
// hand, so a changed default has to be repeated here.
const char kUsage[] =
    "usage: orva-devsim [options]\n"
    "       orva-devsim --make-sample OUT.tif [--pages N] [--fine|--standard] [--lines N]\n"
    "\n"
    "  --box-link PATH       symlink PATH to the box pseudo-terminal (an existing symlink is replaced)\n"
    "  --modem-link PATH     symlink PATH to the modem pseudo-terminal\n"
    "  --control PATH        also take control commands on a Unix stream socket at PATH\n"
    "  --routing 0-3         box routing before the PC sends a setting (default 1: fax machine takes calls)\n"
    "  --rate BPS            highest rate the remote fax offers: 14400 12000 9600 7200 4800 2400 (14400)\n"
    "  --noise DBM0          white noise on the line at this level (off by default)\n"
    "  --delay MS            one-way line delay (30)\n"
    "  --ident TEXT          the remote fax's identification, at most 20 characters (DEVSIM)\n"
    "  --rings N             rings before the caller gives up (10)\n"
    "  --ring-interval MS    time between RING lines (3000)\n"
    "  --lenient             drop a LF that directly follows a command's CR (default: strict V.250)\n"
    "  --modem-ring          the modem also reports RING when the box switches a call to it\n"
    "  --modem-profile P     spandsp (default) or hardware: idle receives end in NO CARRIER after 8 s, extra\n"
    "                        blank lines, lower-case echo, RING on the modem while the box rings, 300 ms delay\n"
    "  --outside-modem-link PATH  a second modem for an outside fax program, symlinked at PATH: whatever it\n"
    "                        dials reaches the PC as a public-line call\n"
    "  --outside-caller N    the caller number the box reports for those calls (none)\n"
    "  --log FILE            spandsp's log (T.31 modem and remote fax) appended to FILE\n"
    "  --verbose             spandsp's log on stderr (unless --log is given)\n"
    "  --make-sample OUT     write a sample MH TIFF and exit; --pages N (1), --fine (default) or\n"
    "                        --standard, --lines N (A4: 2287 fine, 1143 standard)\n"
    "  --version             print the version and exit\n"
    "\n"
    "Control commands (stdin and --control, one reply line each): call R|S <number> <doc.tif> [rings=N]\n"
    "  [rate=BPS] [noise=DBM0|off] [snr=DB] [seed=N] [delay=MS] [ident=TEXT] [bad-fcs=1] [fcerror=PAGE]\n"
    "  [damage-page=N] [ecm=1] [damage=N,N,...] [damage-times=K];\n"
    "  notify <code> ...; raw <hex>; ring [n]; nak-next; route <0-3>; drop; unplug box|modem;\n"
    "  plug box|modem; status; quit\n";

// Takes the argument after the option and moves i onto it, so the loop's own ++i then steps past
// both. A leading dash is not refused, which is what lets "--noise -45" work. With no argument
// left, i and out stay as they were.
bool NeedValue(int& i, int argc, char** argv, std::string& out) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "orva-devsim: %s needs a value\n", argv[i]);
    return false;
  }
  out = argv[++i];
  return true;
}

// Accepts a decimal number from lo to hi, both included, and writes v only when the text passes.
bool ToInt(const std::string& s, int& v, int lo, int hi, const char* what) {
  char* end = nullptr;
  const long x = std::strtol(s.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so 30x leaves *end at x and is refused.
  // Empty text needs its own test, since it would read as 0 with nothing left over. A number too
  // big for long comes back as the largest or smallest long and fails the range test.
  if (s.empty() || *end || x < lo || x > hi) {
    std::fprintf(stderr, "orva-devsim: %s must be %d to %d\n", what, lo, hi);
    return false;
  }
  v = int(x);
  return true;
}

}  // namespace

// Returns 2 for a bad command line, 1 when making the sample or starting the simulator fails, and
// otherwise 0 or whatever Run returns.
int main(int argc, char** argv) {
  devsim::Options opt;
  std::string sample;
  int pages = 1;
  bool fine = true;
  int lines = 0;
  // Options take effect from left to right: a repeated one overrides the earlier, and --help or
  // --version ends the program as soon as it is reached, so a bad option before it is reported
  // instead.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("orva-devsim %s\n", ORVA_VERSION);
      return 0;
    } else if (a == "--box-link") {
      if (!NeedValue(i, argc, argv, opt.boxLink)) return 2;
    } else if (a == "--modem-link") {
      if (!NeedValue(i, argc, argv, opt.modemLink)) return 2;
    } else if (a == "--control") {
      if (!NeedValue(i, argc, argv, opt.control)) return 2;
    } else if (a == "--log") {
      if (!NeedValue(i, argc, argv, opt.logFile)) return 2;
    } else if (a == "--verbose" || a == "-v") {
      opt.verbose = true;
    } else if (a == "--lenient") {
      opt.lenient = true;
    } else if (a == "--outside-modem-link") {
      if (!NeedValue(i, argc, argv, opt.peerLink)) return 2;
    } else if (a == "--outside-caller") {
      if (!NeedValue(i, argc, argv, opt.peerCaller)) return 2;
      // Kept as text, so leading zeros survive.
      if (opt.peerCaller.size() > 20 || opt.peerCaller.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "orva-devsim: --outside-caller is at most 20 digits\n");
        return 2;
      }
    } else if (a == "--modem-ring") {
      opt.modemRing = true;
    } else if (a == "--routing") {
      // The order around || matters: ToInt runs only once NeedValue has filled v.
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, opt.routing, 0, 3, "--routing")) return 2;
    } else if (a == "--rate") {
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, opt.rate, 2400, 14400, "--rate")) return 2;
      // The range test alone would let through values such as 5000, so the allowed rates are
      // compared one by one.
      if (opt.rate != 14400 && opt.rate != 12000 && opt.rate != 9600 && opt.rate != 7200 && opt.rate != 4800 &&
          opt.rate != 2400) {
        std::fprintf(stderr, "orva-devsim: --rate must be 14400, 12000, 9600, 7200, 4800 or 2400\n");
        return 2;
      }
    } else if (a == "--noise") {
      if (!NeedValue(i, argc, argv, v)) return 2;
      char* end = nullptr;
      opt.noiseDbm0 = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || opt.noiseDbm0 < -100 || opt.noiseDbm0 > 0) {
        std::fprintf(stderr, "orva-devsim: --noise must be a level in dBm0, -100 to 0\n");
        return 2;
      }
      // Kept apart from the level because 0 dBm0 is accepted as a level and so cannot mean off.
      opt.noise = true;
    } else if (a == "--delay") {
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, opt.delayMs, 0, 2000, "--delay")) return 2;
      // Lets an explicit --delay 30 be told from the default of the same value.
      opt.delayGiven = true;
    } else if (a == "--modem-profile") {
      if (!NeedValue(i, argc, argv, v)) return 2;
      if (v != "hardware" && v != "spandsp") {
        std::fprintf(stderr, "orva-devsim: --modem-profile is spandsp or hardware\n");
        return 2;
      }
      // Only the two accepted names get this far, so anything but hardware means spandsp, and a
      // later --modem-profile spandsp switches it back.
      opt.hardware = v == "hardware";
    } else if (a == "--ident") {
      if (!NeedValue(i, argc, argv, opt.ident)) return 2;
      // size() counts bytes, so a character that takes two bytes in UTF-8 uses up two of the 20.
      if (opt.ident.size() > 20) {
        std::fprintf(stderr, "orva-devsim: --ident is at most 20 characters\n");
        return 2;
      }
    } else if (a == "--rings") {
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, opt.rings, 1, 100, "--rings")) return 2;
    } else if (a == "--ring-interval") {
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, opt.ringIntervalMs, 100, 60000, "--ring-interval")) return 2;
    } else if (a == "--make-sample") {
      if (!NeedValue(i, argc, argv, sample)) return 2;
    } else if (a == "--pages") {
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, pages, 1, 99, "--pages")) return 2;
    } else if (a == "--lines") {
      // lines stays 0 unless this option is given, and the range starts at 100, so a 0 reaching
      // MakeSampleTiff means that no height was asked for.
      if (!NeedValue(i, argc, argv, v) || !ToInt(v, lines, 100, 10000, "--lines")) return 2;
    } else if (a == "--fine") {
      fine = true;
    } else if (a == "--standard") {
      fine = false;
    } else {
      std::fprintf(stderr, "orva-devsim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  // Tested after the loop so that --pages, --lines and the resolution may stand before or after
  // --make-sample. The simulator's options are still checked in this mode, but no Simulator is
  // created.
  if (!sample.empty()) {
    std::string error;
    if (!devsim::MakeSampleTiff(sample, pages, fine, lines, error)) {
      std::fprintf(stderr, "orva-devsim: %s\n", error.c_str());
      return 1;
    }
    devsim::Say("orva-devsim: wrote %s (%d page(s), %s)", sample.c_str(), pages, fine ? "fine" : "standard");
    return 0;
  }

  devsim::Simulator sim(opt);
  std::string error;
  // Run is entered only after Start has succeeded; otherwise the text Start left in error is
  // printed.
  if (!sim.Start(error)) {
    std::fprintf(stderr, "orva-devsim: %s\n", error.c_str());
    return 1;
  }
  return sim.Run();
}
