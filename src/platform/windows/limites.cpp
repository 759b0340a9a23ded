#include "platform/platform.h"

namespace Plataforma {

// Windows has no per-process limit of open sockets to raise.
std::uint64_t ElevarLimiteArquivos() { return 0; }

}  // namespace Plataforma
