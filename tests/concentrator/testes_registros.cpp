// Decoding of the three record forms from the bytes the library hands over.
#include "concentrator/uComInt.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Passed explicitly to every record, so that reading "03/03/2026" as day, month and year does not
// depend on the machine's settings.
const TConfiguracaoRegional BR = TConfiguracaoRegional::Brasil();

// Fills a field made of a length byte and N characters without a terminator. With ATamanho left at
// -1 the length is that of the text; any other value is written as it is, to make a field whose
// length does not match its content.
template <std::size_t N>
void Texto(TShortString<N>& ACampo, const char* ATexto, int ATamanho = -1)
{
    std::memset(&ACampo, 'X', sizeof(ACampo));  // junk past the length must be ignored
    const std::size_t n = std::strlen(ATexto);
    std::memcpy(ACampo.Texto, ATexto, n < N ? n : N);
    ACampo.Tamanho = static_cast<std::uint8_t>(ATamanho >= 0 ? ATamanho : static_cast<int>(n));
}

// A good record that each test changes in one or two places, so a failure points to what was
// changed.
TDadosAbastecimento Padrao()
{
    TDadosAbastecimento d;
    // Every byte starts as 0xAB and not as zero, so a field that is read from the wrong place
    // gives nonsense and not a zero that looks right.
    std::memset(&d, 0xAB, sizeof(d));
    d.Valor = 1;
    // Money is a whole number with four implied decimals: 500000 is 50.00, and the unit price
    // 50000 is 5.00. Litres are an ordinary floating-point number and are not scaled.
    d.TotalDinheiro = 500000;
    d.TotalLitros = 9.95;
    d.PrecoUnitario = 50000;
    Texto(d.Tempo, "00:01:05");
    Texto(d.Canal, "01");
    Texto(d.Data, "03/03/2026");
    Texto(d.Hora, "14:07");
    Texto(d.StringLeitura, "LEITURA");
    d.Registro = 42;
    d.Encerrante = 12345.678;
    d.Integridade = 1;
    d.Checksum = 1;
    return d;
}

const double Dia = DataParaValor(QDate(2026, 3, 3));
// A time is a fraction of a day: 14:07 is 847 minutes of 1440, about 0.588. Date and time can
// therefore simply be added.
const double Hora1407 = (14 * 60 + 7) / 1440.0;

TEST(RegistroPadrao, DecodificaCamposEDecimaisImplicitos)
{
    TDadosAbastecimento d = Padrao();
    // -123456 / 10000 = -12.3456: the sign is kept and all four decimals survive.
    d.TotalDinheiro = -123456;
    d.Integridade = 2;
    const TAbastecimento a(d, BR);
    EXPECT_TRUE(a.Valor());
    EXPECT_DOUBLE_EQ(a.TotalDinheiro(), -12.3456);
    EXPECT_DOUBLE_EQ(a.TotalLitros(), 9.95);
    EXPECT_DOUBLE_EQ(a.PrecoUnitario(), 5.0);
    // The duration is a fraction of a day too. Times 86400 it is in seconds, and 00:01:05 gives
    // 65, with a small tolerance for rounding.
    EXPECT_NEAR(a.Tempo() * 86400, 65, 1e-6);
    EXPECT_EQ(a.Canal(), QStringLiteral("01"));
    EXPECT_NEAR(a.DataHora(), Dia + Hora1407, 1e-9);
    EXPECT_EQ(a.StringLeitura(), QStringLiteral("LEITURA"));
    EXPECT_EQ(a.Registro(), 42);
    EXPECT_DOUBLE_EQ(a.Encerrante(), 12345.678);
    EXPECT_TRUE(a.Integridade());  // a flag byte of 2 is true
    EXPECT_TRUE(a.Checksum());
}

TEST(RegistroPadrao, DataEHoraIlegiveisValemZeroCadaUma)
{
    // Each part fails alone. With a bad date, DataHora is 0 plus the time; with a bad time it is
    // the bare date. "99:99" has the right form but is out of range and counts as unreadable too.
    struct {
        const char* data;
        const char* hora;
        const char* tempo;
        double dataHora;
        double tempoSeg;
    } casos[] = {
        {"xx/03/2026", "14:07", "00:01:05", Hora1407, 65},
        {"03/03/2026", "99:99", "00:01:05", Dia, 65},
        {"03/03/2026", "14:07", "lixo", Dia + Hora1407, 0},
        {"", "", "", 0, 0},
    };
    for (const auto& c : casos) {
        TDadosAbastecimento d = Padrao();
        Texto(d.Data, c.data);
        Texto(d.Hora, c.hora);
        Texto(d.Tempo, c.tempo);
        const TAbastecimento a(d, BR);
        EXPECT_NEAR(a.DataHora(), c.dataHora, 1e-9) << c.data << " " << c.hora;
        EXPECT_NEAR(a.Tempo() * 86400, c.tempoSeg, 1e-6) << c.tempo;
    }
}

TEST(RegistroPadrao, TextosCurtosNuncaPassamDoCampo)
{
    TDadosAbastecimento d = Padrao();
    // The characters are still filled with X, so an empty result shows that the length byte
    // decides and not the content.
    Texto(d.Canal, "", 0);
    Texto(d.StringLeitura, "ABC", 255);  // oversized length: cut to the field's 58 characters
    const TAbastecimento a(d, BR);
    EXPECT_EQ(a.Canal(), QString());
    EXPECT_EQ(a.StringLeitura().size(), 58);
    // The length claims 255, so everything in the field counts as text: the three letters and then
    // the X filler, up to 58 characters.
    EXPECT_TRUE(a.StringLeitura().startsWith(QStringLiteral("ABCXXX")));
}

TEST(RegistroPadrao, ValidoSoComOsTresIndicadores)
{
    // All three flags must be set, and any value other than zero counts as set. The last three
    // rows clear one flag each, so no flag can be left out of the check.
    const struct {
        std::uint8_t valor, integridade, checksum;
        bool valido;
    } casos[] = {{1, 1, 1, true}, {2, 2, 2, true}, {1, 1, 0, false}, {1, 0, 1, false}, {0, 1, 1, false}};
    for (const auto& c : casos) {
        TDadosAbastecimento d = Padrao();
        d.Valor = c.valor;
        d.Integridade = c.integridade;
        d.Checksum = c.checksum;
        const std::shared_ptr<IAbastecimento> a = std::make_shared<TAbastecimento>(d, BR);
        EXPECT_EQ(TConcentrador::AbastecimentoValido(a), c.valido);
    }
}

// The PAF form with a different filler and a distinct value in most fields, so that two fields
// swapped in the decoding would show.
TDadosAbastecimentoPAF Paf()
{
    TDadosAbastecimentoPAF d;
    std::memset(&d, 0xCD, sizeof(d));
    d.Valor = 1;
    d.TotalDinheiro = 123456;
    d.TotalLitros = 2.5;
    d.PrecoUnitario = 49380;
    Texto(d.Tempo, "00:02:00");
    Texto(d.CodBico, "07");
    d.NumBico = 7;
    d.NumTanque = 2;
    d.VolTanque = 15000;
    d.CodCombustivel = 3;
    d.SerieCBC = 987654;
    // Above 127, so it comes out wrong if the byte is taken as a signed character on the way.
    d.TipoCBC = 200;
    Texto(d.Data, "03/03/2026");
    Texto(d.Hora, "14:07");
    Texto(d.StringLeitura, "PAF");
    // The record number is signed, and a negative one must pass through unchanged.
    d.Registro = -5;
    d.EncerranteI = 100.5;
    d.EncerranteF = 103.0;
    d.Integridade = 1;
    d.Checksum = 1;
    Texto(d.Tag1, "FRENTISTA01");
    // Exactly 20 characters, which fills the field to its last byte with no room for a terminator.
    Texto(d.Tag2, "CLIENTE0000000000002");
    return d;
}

TEST(RegistroPAF, DecodificaCampos)
{
    const TAbastecimentoPAF a(Paf(), BR);
    EXPECT_DOUBLE_EQ(a.TotalDinheiro(), 12.3456);
    EXPECT_DOUBLE_EQ(a.PrecoUnitario(), 4.938);
    EXPECT_EQ(a.CodBico(), QStringLiteral("07"));
    EXPECT_EQ(a.NumBico(), 7);
    EXPECT_EQ(a.NumTanque(), 2);
    EXPECT_EQ(a.VolTanque(), 15000);
    EXPECT_EQ(a.CodCombustivel(), 3);
    EXPECT_EQ(a.SerieCBC(), 987654);
    EXPECT_EQ(a.TipoCBC(), QChar(200));
    // A whole number of days, so exact equality is fair here; the time below is a fraction and
    // needs a tolerance.
    EXPECT_EQ(a.Data(), Dia);
    EXPECT_NEAR(a.Hora(), Hora1407, 1e-9);
    EXPECT_EQ(a.Registro(), -5);
    EXPECT_DOUBLE_EQ(a.EncerranteI(), 100.5);
    EXPECT_DOUBLE_EQ(a.EncerranteF(), 103.0);
    EXPECT_EQ(a.Tag1(), QStringLiteral("FRENTISTA01"));
    EXPECT_EQ(a.Tag2(), QStringLiteral("CLIENTE0000000000002"));
}

TEST(RegistroPAF, SoAHoraIlegivelImpedeORegistro)
{
    TDadosAbastecimentoPAF d = Paf();
    // In this form an unreadable date or duration becomes zero, as in the standard one. The time
    // is still good at this point, so the record can be built.
    Texto(d.Data, "");
    Texto(d.Tempo, "");
    Texto(d.Tag1, "", 0);
    Texto(d.Tag2, "ABC", 200);  // oversized: cut at the record's end
    const TAbastecimentoPAF a(d, BR);
    EXPECT_EQ(a.Data(), 0.0);
    EXPECT_EQ(a.Tempo(), 0.0);
    EXPECT_EQ(a.Tag1(), QString());
    EXPECT_EQ(a.Tag2().size(), 20);

    // The date and duration are still empty from above and did no harm, so the error that follows
    // can only come from the time.
    Texto(d.Hora, "");
    try {
        TAbastecimentoPAF b(d, BR);
        FAIL() << "an empty time text must raise";
    } catch (const EErroConversao& e) {
        // The message quotes the rejected text, here an empty one between quotes, and names the
        // kind of value that was expected.
        EXPECT_TRUE(e.Mensagem().contains(QStringLiteral("''"))) << e.what();
        EXPECT_TRUE(e.Mensagem().contains(QStringLiteral("hora"))) << e.what();
    }
}

TDadosAbastecimentoFId Fid()
{
    TDadosAbastecimentoFId d;
    std::memset(&d, 0xEF, sizeof(d));
    d.Valor = 1;
    d.TotalDinheiro = 100000;
    d.TotalLitros = 2.0;
    d.PrecoUnitario = 50000;
    Texto(d.Tempo, "00:01:05");
    Texto(d.Canal, "03");
    Texto(d.Data, "03/03/2026");
    Texto(d.Hora, "14:07");
    Texto(d.StringLeitura, "FID");
    d.Registro = 9;
    d.Encerrante = 77.25;
    d.Integridade = 1;
    // Cleared on purpose: the record must still decode in full, and only the validity check at the
    // end of its test may reject it.
    d.Checksum = 0;
    Texto(d.Tag, "TAG-FID");
    return d;
}

TEST(RegistroFId, DecodificaCampos)
{
    const auto a = std::make_shared<TAbastecimentoFId>(Fid(), BR);
    EXPECT_EQ(a->Canal(), QStringLiteral("03"));
    EXPECT_EQ(a->Data(), Dia);
    EXPECT_NEAR(a->Hora(), Hora1407, 1e-9);
    EXPECT_NEAR(a->Tempo() * 86400, 65, 1e-6);
    EXPECT_EQ(a->Registro(), 9);
    EXPECT_DOUBLE_EQ(a->Encerrante(), 77.25);
    EXPECT_EQ(a->Tag(), QStringLiteral("TAG-FID"));
    // Building a record does not check it. Two flags are set and the checksum flag is not, so it
    // decodes well and is still not valid.
    EXPECT_FALSE(TConcentrador::AbastecimentoValido(std::shared_ptr<IAbastecimentoFId>(a)));
}

TEST(RegistroFId, TextosIlegiveisLevantamNaOrdemDuracaoDataHora)
{
    // This form is the strictest: any of the three texts raises when it cannot be read. The first
    // three rows spoil one text each. In the last all are "zz", and the error must speak of
    // "hora": the duration is tried before the date, which would have said "data".
    struct {
        const char* tempo;
        const char* data;
        const char* hora;
        const char* rejeitado;
        const char* tipo;
    } casos[] = {
        {"", "03/03/2026", "14:07", "''", "hora"},
        {"00:01:05", "32/01/2026", "14:07", "'32/01/2026'", "data"},
        {"00:01:05", "03/03/2026", "1x:07", "'1x:07'", "hora"},
        {"zz", "zz", "zz", "'zz'", "hora"},
    };
    for (const auto& c : casos) {
        TDadosAbastecimentoFId d = Fid();
        Texto(d.Tempo, c.tempo);
        Texto(d.Data, c.data);
        Texto(d.Hora, c.hora);
        try {
            TAbastecimentoFId a(d, BR);
            // Unlike FAIL, this does not leave the test, so the remaining rows are still tried.
            ADD_FAILURE() << "no error for " << c.tempo << " " << c.data << " " << c.hora;
        } catch (const EErroConversao& e) {
            EXPECT_TRUE(e.Mensagem().contains(QString::fromUtf8(c.rejeitado))) << e.what();
            EXPECT_TRUE(e.Mensagem().contains(QString::fromUtf8(c.tipo))) << e.what();
        }
    }
    TDadosAbastecimentoFId d = Fid();
    // An empty tag is an ordinary value, not an unreadable one, so the record is built and the tag
    // is empty.
    Texto(d.Tag, "", 0);
    EXPECT_EQ(TAbastecimentoFId(d, BR).Tag(), QString());
}

}  // namespace
