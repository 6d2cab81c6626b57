// The program's version, set once by the build (project() in CMakeLists.txt):
// shown by "poloha --version" and in every error report.
#pragma once

namespace poloha {

const char* ProgramVersion();

}  // namespace poloha
