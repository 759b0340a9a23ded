// The technician's day code: six characters that change with the date, computed from
// today's date and the installation's base date.
#pragma once

#include <QDate>
#include <QString>

// The code for AHoje and the base date ABase. Throws EErro when today is not more than twelve
// whole months after the base date, or either date is invalid.
QString SenhaDoDia(const QDate& AHoje, const QDate& ABase);

// Today's code, the base date being the setting "DataBaseSenha" read under the machine's
// regional date settings. Throws EErro when it is missing or unreadable.
QString SenhaDoDia();

// The base date: the setting "DataBaseSenha" read under the machine's regional date settings.
// Throws EErro when it is missing, cannot be opened or is not a date.
QDate DataBaseSenha();

// Steps a date by AMeses months; a day past the end of the month reached becomes its last day.
QDate DeslocarMeses(const QDate& AData, int AMeses);
