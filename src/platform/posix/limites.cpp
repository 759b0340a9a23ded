#include "platform/platform.h"

#include <sys/resource.h>

namespace Plataforma {

std::uint64_t ElevarLimiteArquivos()
{
    rlimit limite{};
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0)
        return 0;
    if (limite.rlim_cur != limite.rlim_max) {
        rlimit novo = limite;
        novo.rlim_cur = limite.rlim_max;
        // An unlimited hard limit is refused by some systems as a soft one; the old one stays then.
        if (::setrlimit(RLIMIT_NOFILE, &novo) == 0)
            limite = novo;
    }
    return static_cast<std::uint64_t>(limite.rlim_cur);
}

}  // namespace Plataforma
