// The window's settings: the ones whose value the window holds, because it read them from the
// file or the operator changed them. A close writes only these, so a read that failed never
// turns into defaults stored over the real values.
#pragma once

#include <QSet>
#include <QString>

class TOpcoesJanela {
public:
    // The Boolean setting AChave as stored (false when missing); held from now on.
    bool Ler(const QString& AChave);
    // The window holds AChave's value (read some other way, or set by the operator).
    void Conhecer(const QString& AChave) { FConhecidas.insert(AChave); }
    bool Conhecida(const QString& AChave) const { return FConhecidas.contains(AChave); }
    // Writes AValor only when the window holds the setting's value.
    void Gravar(const QString& AChave, bool AValor) const;

private:
    QSet<QString> FConhecidas;
};
