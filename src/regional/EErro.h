// The program's error: an exception carrying a message for the operator.
#pragma once

#include <QString>
#include <stdexcept>

class EErro : public std::runtime_error {
public:
    explicit EErro(const QString& AMensagem)
        : std::runtime_error(AMensagem.toStdString()), FMensagem(AMensagem) {}
    const QString& Mensagem() const noexcept { return FMensagem; }

private:
    QString FMensagem;
};

// A text that could not be read as a number, date or time.
class EErroConversao : public EErro {
public:
    using EErro::EErro;
};

// The operator's text of any exception: the message of an EErro, what() of the others.
inline QString MensagemDe(const std::exception& AErro)
{
    if (const auto* erro = dynamic_cast<const EErro*>(&AErro))
        return erro->Mensagem();
    return QString::fromUtf8(AErro.what());
}
