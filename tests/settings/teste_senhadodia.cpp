// The technician's day code over a table of dates worked out by hand, and its errors.
#include "auxiliar.h"

#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"
#include "settings/uSenhaDoDia.h"

#include <QTemporaryDir>

namespace {

QDate D(const char* ATexto) { return QDate::fromString(QString::fromLatin1(ATexto), QStringLiteral("dd/MM/yyyy")); }

TEST(SenhaDoDia, DeslocarMesesAjustaOFimDoMes)
{
    const struct {
        const char* De;
        int Meses;
        const char* Para;
    } casos[] = {
        {"31/03/2025", -1, "28/02/2025"}, {"31/03/2024", -1, "29/02/2024"}, {"29/02/2024", -12, "28/02/2023"},
        {"29/02/2024", 48, "29/02/2028"}, {"31/01/2024", 1, "29/02/2024"},  {"15/01/2025", -1, "15/12/2024"},
        {"31/12/2024", 2, "28/02/2025"},  {"30/11/2013", -36, "30/11/2010"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.De) + " " + std::to_string(c.Meses));
        EXPECT_EQ(DeslocarMeses(D(c.De), c.Meses), D(c.Para));
    }
}

TEST(SenhaDoDia, Tabela)
{
    // Y whole years by twelve-month steps back from today, then T months by one-month steps
    // from where the years left off; A = Round(T/M), B = Round(M/Y*10 + T/(M+Y) + A/K),
    // C = A + B - M; groups of three digits keep their 2nd and 3rd.
    const struct {
        const char* Hoje;
        const char* Base;
        const char* Codigo;
    } casos[] = {
        {"14/12/2025", "05/03/2020", "063024"},  // Y=5 T=69: A=6, B=Round(24+4.06+1.5)=30, C=24
        {"14/12/2025", "01/01/2020", "063024"},  // Y=5 T=71
        {"31/03/2025", "31/01/2023", "082227"},  // month ends: 31 clamped to 28 Feb stays clamped
        {"29/02/2024", "29/02/2020", "242244"},  // leap day: 28/02/2020 falls before the base, Y=3
        {"01/03/2025", "29/02/2024", "043536"},  // exactly past a leap day: Y=1 T=12
        {"28/02/2023", "29/02/2020", "182339"},  // leap base from a common year
        {"31/03/2024", "29/02/2020", "162235"},  // Y=4 T=48
        {"31/05/2024", "31/05/2023", "025249"},  // 31 May clamped to 30 in April: T=11
        {"31/07/2026", "31/08/2024", "037470"},  // Y=1 T=22
        {"01/01/2026", "01/01/2025", "122233"},  // exactly twelve months: Y=1
        {"31/12/2024", "30/11/2013", "112221"},  // B=22
        {"15/01/2030", "20/06/2000", "548942"},  // A=354 -> 54, B=189 -> 89, C=542 -> 42
        {"20/01/2025", "20/01/1990", "202241"},  // A=420 -> 20, B=222 -> 22, C=641 -> 41
        {"15/02/2025", "15/01/2005", "204260"},  // A=Round(120.5)=120 (half to even, down)
        {"15/02/2025", "15/09/2005", "164155"},  // A=Round(116.5)=116
        {"15/02/2025", "15/04/2019", "353265"},  // B=Round(31.5)=32 (half to even, up)
        {"15/06/2025", "15/06/2015", "202438"},  // B=Round(23.5)=24
        {"15/06/2025", "15/09/2016", "182032"},  // B=Round(20.5)=20 (half to even, down)
        {"15/12/2025", "15/11/2011", "141921"},  // Y=14 T=169
        {"15/02/2020", "10/09/2018", "082834"},  // A=8: a one-digit group gets its "0"
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.Hoje) + " base " + c.Base);
        const QString codigo = SenhaDoDia(D(c.Hoje), D(c.Base));
        EXPECT_EQ(codigo, QString::fromLatin1(c.Codigo));
        EXPECT_EQ(codigo.size(), 6);
    }
}

TEST(SenhaDoDia, MenosDeDozeMesesEErro)
{
    const struct {
        const char* Hoje;
        const char* Base;
    } casos[] = {
        {"10/10/2025", "10/10/2025"},  // same day
        {"10/10/2025", "10/10/2026"},  // clock set back
        {"10/10/2025", "11/10/2024"},  // one day short of twelve months
        {"28/02/2025", "29/02/2024"},  // 28/02/2024 is before the leap day
        {"30/05/2024", "31/05/2023"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.Hoje) + " base " + c.Base);
        EXPECT_THROW(SenhaDoDia(D(c.Hoje), D(c.Base)), EErro);
    }
    EXPECT_THROW(SenhaDoDia(QDate(), D("01/01/2020")), EErro);
}

class SenhaDoDiaConfigurada : public ::testing::Test {
protected:
    void SetUp() override
    {
        DefinirArquivoConfig(FPasta.filePath(QStringLiteral("config.ini")));
        TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    }
    void TearDown() override { DefinirArquivoConfig(QString()); }
    QTemporaryDir FPasta;
};

TEST_F(SenhaDoDiaConfigurada, LeDataBaseProtegidaComAsConfiguracoesRegionais)
{
    const QDate hoje = QDate::currentDate();
    GravarSegredo(QStringLiteral("DataBaseSenha"), QStringLiteral("05/03/2010"));
    EXPECT_EQ(DataBaseSenha(), QDate(2010, 3, 5));
    EXPECT_EQ(SenhaDoDia(), SenhaDoDia(hoje, QDate(2010, 3, 5)));

    // A month-first machine reads the same text as 3 May.
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::EstadosUnidos());
    EXPECT_EQ(DataBaseSenha(), QDate(2010, 5, 3));

    // A plain value of an older installation works too.
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    ConfigTexto(mcGravar, QStringLiteral("DataBaseSenha"), QStringLiteral("05/03/2010"));
    EXPECT_EQ(SenhaDoDia(), SenhaDoDia(hoje, QDate(2010, 3, 5)));
}

TEST_F(SenhaDoDiaConfigurada, DataBaseAusenteOuIlegivelEErroSemMostrarOValor)
{
    EXPECT_THROW(SenhaDoDia(), EErro);
    GravarSegredo(QStringLiteral("DataBaseSenha"), QStringLiteral("31/02/x2010"));
    try {
        SenhaDoDia();
        FAIL() << "no error";
    } catch (const EErro& e) {
        EXPECT_TRUE(e.Mensagem().contains(QStringLiteral("DataBaseSenha"))) << e.what();
        EXPECT_FALSE(e.Mensagem().contains(QStringLiteral("x2010"))) << e.what();
    }
}

}  // namespace
