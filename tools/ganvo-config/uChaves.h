// The settings the program knows, with their kinds and what a missing key reads as, so the
// installer's tool can list them and refuse a value the program would misread.
#pragma once

#include <QList>
#include <QString>

enum class TTipoChave { Booleano, PortaCom, EnderecoIP, InteiroPositivo, ListaEnderecos, Texto, Segredo, DataSegredo };

struct TChave {
    QString Nome;
    TTipoChave Tipo;
    QString Padrao;     // what the program uses when the key is missing
    QString Descricao;
};

const QList<TChave>& ChavesConhecidas();
// The known key of that name, whatever the case of its letters; nullptr when unknown.
const TChave* ChaveConhecida(const QString& ANome);
// "booleano (0 ou 1)", "inteiro de 1 a 9", ...
QString NomeTipo(TTipoChave ATipo);
// Why AValor does not fit the key's kind, or the empty text when it does. AValor is
// not empty (an empty value removes the key, which always fits).
QString ProblemaTipo(const TChave& AChave, const QString& AValor);
// The value as it is stored: an address without leading zeros in its parts, a list of
// addresses as the program reads it.
QString ValorNormalizado(const TChave& AChave, const QString& AValor);
// The help's section of keys, one per line.
QString TextoChaves();
