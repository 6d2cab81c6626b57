/*
 * Returns the version text the build supplies as POLOHA_VERSION.
 */
#include "app/Version.h"

namespace poloha {

const char* ProgramVersion() { return POLOHA_VERSION; }

}  // namespace poloha
