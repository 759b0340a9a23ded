// Named values in named sections, stored as one zlib stream of UTF-16LE text.
// One object covers one access: the constructor loads the whole file, the destructor
// writes it all back (when it holds at least one section).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class IAvisoConfig;

class TCryptIniFile {
public:
    enum class TAcesso { Normal, SomenteLeitura };

    // A settings file is a few kB: more than this once inflated (CR LF included) is no settings
    // file but a bomb (a 1 MB file can inflate to 1 GB). The reader refuses it, and the writer
    // never writes it.
    static constexpr qsizetype LimiteDescomprimido = 1024 * 1024;

    // Loads AFileName (which need not exist). An invalid file (also one that inflates beyond
    // 1 MB) is moved aside as "<name>.invalido-AAAAMMDD-HHMMSS", never deleted, and reported
    // once through AAviso (the notice in force when null); the settings then start empty. A
    // file another program holds is waited for a moment. Throws EErro when the file exists
    // but cannot be read. SomenteLeitura changes nothing on disk: an invalid file throws
    // EErro and the destructor does not save.
    explicit TCryptIniFile(const QString& AFileName, IAvisoConfig* AAviso = nullptr, TAcesso AAcesso = TAcesso::Normal);
    // Saves. A failed save throws EErro to the code that releases the object, unless an
    // exception is already on its way out, which then wins. Settings that would inflate beyond
    // LimiteDescomprimido are not saved: after a write that changed them that is such an error
    // (the file stays as it was); without one, the file as it was read is left alone.
    ~TCryptIniFile() noexcept(false);

    // Where this process last moved an invalid settings file (empty when it never did).
    static QString InvalidoGuardadoEm();
    // Forgets it, as a new start of the program would (tests).
    static void EsquecerInvalidoGuardado();

    TCryptIniFile(const TCryptIniFile&) = delete;
    TCryptIniFile& operator=(const TCryptIniFile&) = delete;

    QString ReadString(const QString& ASection, const QString& AIdent, const QString& ADefaultValue) const;
    // An empty AValue removes the entry.
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue);

    // The value of AIdent, nullopt when there is no such entry (the settings tool tells the two apart).
    std::optional<QString> LerValor(const QString& ASection, const QString& AIdent) const;
    // The entry lines of a section in file order, as stored ("Name=Value").
    QStringList ReadSectionValues(const QString& ASection) const;
    // The sections' names in file order.
    QStringList Secoes() const;

private:
    struct TSecao {
        QString Nome;
        QStringList Entradas;
    };

    void Load(IAvisoConfig& AAviso);
    void Save();
    const TSecao* AcharSecao(const QString& ASection) const;

    QList<TSecao> FSection;
    QString FFileName;
    TAcesso FAcesso;
    // Nothing may be saved over the file (read-only, or an invalid file that could not be
    // moved aside).
    bool FSemGravar = false;
    bool FAlterado = false;  // WriteString changed something
    int FExcecoesAoCriar;
};
