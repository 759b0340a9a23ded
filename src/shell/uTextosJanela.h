// The main window's words: its captions, the tray hint's status words, and the texts it
// builds from what the engine reports.
#pragma once

#include <QDateTime>
#include <QString>

namespace TextosJanela {

// The Boolean-indexed tables: [false] when not connected, [true] when connected.
inline const QString CaptionBotao[2] = {QStringLiteral("&Conectar"), QStringLiteral("&Desconectar")};
inline const QString StatusConexao[2] = {QStringLiteral("Inativo"), QStringLiteral("Ativo")};
// The hint's status word while a failure stands, said in words.
inline const QString StatusSemConcentrador = QStringLiteral("Sem conexão com o concentrador");
inline const QString StatusFalhaBanco = QStringLiteral("Falha no banco de dados");
inline const QString StatusRetido = QStringLiteral("Registro retido");
inline const QString StatusFalhaFila = QStringLiteral("Falha na fila de abastecimentos");
inline const QString StatusCabecaDanificada = QStringLiteral("Registro danificado no concentrador");

// The balloon of the window hidden into the tray, and the notice of a desktop without a tray.
inline const QString TextoBalaoMinimizado =
    QStringLiteral("A aplicação foi minimizada.\r\nClick nesse icone para restaurar a janela.");

inline const QString TextoSemBandeja =
    QStringLiteral("Não há área de notificação (bandeja do sistema) nesta área de trabalho, onde o Ganvo "
                   "ficaria oculto atrás do seu ícone. Por isso a janela fica aberta; fechá-la pergunta se o "
                   "Ganvo deve ser encerrado e, se não, a minimiza na barra de tarefas.");

}  // namespace TextosJanela

// The price per litre as "#0.000" with the user's decimal separator.
QString FormatarPrecoPorLitro(double APreco);

// The last store since the start (AUltimoGravado invalid before the first) and the records
// waiting in the local queue, in words: two lines for the window.
QString TextoEstadoFila(int AEmEspera, const QDateTime& AUltimoGravado);
// The tray hint: the title, the status word, then the same two lines said shorter, since
// Windows cuts a tray hint at 127 characters.
// AAviso: a standing notice (an invalid settings file set aside), after the status; the
// lines on the queue give way to it, and its end is shortened, when all would not fit.
QString DicaBandeja(const QString& AStatus, int AEmEspera, const QDateTime& AUltimoGravado,
                    const QString& AAviso = QString());
// The notice of a settings file found invalid at the start and kept under AGuardadoEm.
QString TextoConfigGuardada(const QString& AGuardadoEm);
