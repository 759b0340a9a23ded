/*
 * Routes settings errors through one replaceable global pointer, with a stderr printer as
 * fallback.
 */
#include "settings/IAvisoConfig.h"

#include <cstdio>

namespace {

class TAvisoErroPadrao : public IAvisoConfig {
public:
    void MostrarErro(const QString& AMensagem) override
    {
        // The temporary UTF-8 buffer lives until fprintf returns.
        std::fprintf(stderr, "%s\n", AMensagem.toUtf8().constData());
        std::fflush(stderr);
    }
};

TAvisoErroPadrao GAvisoPadrao;
// Never null, so AvisoConfig dereferences it unchecked; not owned.
IAvisoConfig* GAviso = &GAvisoPadrao;

}  // namespace

IAvisoConfig& AvisoConfig() { return *GAviso; }

void DefinirAvisoConfig(IAvisoConfig* AAviso) { GAviso = AAviso ? AAviso : &GAvisoPadrao; }
