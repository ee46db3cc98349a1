// Modules for the module tests: one that exports a function, and (ORVA_FIXTURE_UNRESOLVED) one that calls a
// function nobody defines.
#ifdef ORVA_FIXTURE_UNRESOLVED
extern "C" int OrvaFixtureNowhere();
extern "C" int OrvaFixtureAnswer() { return OrvaFixtureNowhere(); }
#else
extern "C" int OrvaFixtureAnswer() { return 42; }
#endif
