// The boxes of a failure that lasts (the database away, the concentrator's link down): they
// say the cause in words, since when, and what becomes of the fuellings, follow the queue as
// it changes and close by themselves when the failure ends. Never modal: capture and the
// window go on underneath, and nobody has to answer them.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// The object names tests find the boxes by.
inline constexpr const char* NomeCaixaBanco = "caixaBanco";
inline constexpr const char* NomeCaixaConcentrador = "caixaConcentrador";

// What waits in the local queue for the database, in a sentence (with its full stop).
QString TextoFilaAguardando(int AEmEspera);
// "desde" and the time; the date too when it was not today.
QString TextoDesde(const QDateTime& ADesde);
// The database box: the cause in words and since when, the client's own text, the queue.
QString TextoCaixaBanco(const QString& AMotivo, const QDateTime& ADesde, int AEmEspera);
// The link's box: which link stopped answering and since when, what becomes of the fuellings.
QString TextoCaixaConcentrador(bool ASerial, const QString& AParametro, const QDateTime& ADesde);

// One box of one kind at a time: opened once, its text replaced in place afterwards.
class TCaixaFalha {
public:
    // ADona: the window the box belongs to (it goes with it).
    TCaixaFalha(const char* ANome, QWidget* ADona) : FNome(QLatin1String(ANome)), FDona(ADona) {}

    // Opens it with ATexto, or replaces the text of the one open.
    void Mostrar(const QString& ATexto);
    // Replaces the text only while it is open (the operator may have closed it).
    void Atualizar(const QString& ATexto);
    void Fechar();
    bool Aberta() const;

private:
    QString FNome;
    QWidget* FDona;
    QPointer<QMessageBox> FCaixa;
};
