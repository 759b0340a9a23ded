// The next fuelling ID from the business system's counter table GAUTOINC, counter
// ("TPOSABASTECIMENTO", "IDABASTECIMENTO", 1).
#pragma once

#include <cstdint>

class TConexao;

// Reads the counter plus one (0 when the counter row is missing, 1 when its VALOR is null),
// writes it back and commits before returning: every call consumes one value, whatever
// happens to the row afterwards. Safe against any other allocator of the same counter.
// Raises the client's error (EErro); when the read fails the counter is unchanged. Each
// statement runs under the connection's time limit (TLimiteComando).
std::int32_t ProximoCodigo(TConexao& AConexao);
