/*
 * Reads the sources under GANVO_FONTES as text and checks which headers they include.
 * Regular-expression matches on the include lines feed both tests: one builds a graph of pieces
 * from the quoted names and searches it for a circle, the other looks for widget headers included
 * with angle brackets outside shell/. Each asserts a known landmark, capture/uGravador or QWidget,
 * so that a wrong path fails instead of passing with nothing found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TInclusao {
    std::string Nome;
    bool Aspas = false;  // "..." (the program's own) or <...>
};

std::vector<TInclusao> Inclusoes(const fs::path& AArquivo)
{
    // Group 1 is the opening mark, group 2 the name. The anchor at the start of the line keeps out
    // an include behind "//".
    static const std::regex linha(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<TInclusao> r;
    std::ifstream in(AArquivo);
    std::string texto;
    std::smatch m;
    while (std::getline(in, texto))
        if (std::regex_search(texto, m, linha))
            r.push_back({m[2].str(), m[1].str() == "\""});
    return r;
}

std::vector<fs::path> Fontes()
{
    std::vector<fs::path> r;
    for (const auto& e : fs::recursive_directory_iterator(GANVO_FONTES)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".h" || ext == ".cpp"))
            r.push_back(e.path());
    }
    // The directory iterator promises no order; sorted, the same sources give the same report.
    std::sort(r.begin(), r.end());
    return r;
}

// A header and its .cpp are one piece: "capture/uGravador".
std::string Peca(const fs::path& ACaminho)
{
    return fs::relative(ACaminho, GANVO_FONTES).replace_extension().generic_string();
}

std::string PecaIncluida(const std::string& AInclusao)
{
    // Names written from the source root give the key Peca gives: "capture/uConexao.h" becomes
    // "capture/uConexao".
    return fs::path(AInclusao).replace_extension().generic_string();
}

// The first circle found among the pieces, as the path that closes it; empty when none.
std::vector<std::string> Circulo(const std::map<std::string, std::set<std::string>>& AGrafo)
{
    // Novo comes first, hence zero: estado[...] on a piece not seen yet creates it as Novo.
    enum class TEstado { Novo, NoCaminho, Visto };
    std::map<std::string, TEstado> estado;
    std::vector<std::string> caminho;
    std::vector<std::string> achado;
    // A lambda cannot name itself, so it receives itself as ASi to recurse.
    auto visitar = [&](auto&& ASi, const std::string& APeca) -> bool {
        estado[APeca] = TEstado::NoCaminho;
        caminho.push_back(APeca);
        if (const auto it = AGrafo.find(APeca); it != AGrafo.end()) {
            for (const auto& alvo : it->second) {
                // Not a piece of the source tree, such as a generated file.
                if (!AGrafo.count(alvo))
                    continue;
                if (estado[alvo] == TEstado::NoCaminho) {
                    // With a, b, c on the path and c including b, the result is b, c, b.
                    achado.assign(std::find(caminho.begin(), caminho.end(), alvo), caminho.end());
                    achado.push_back(alvo);
                    return true;
                }
                if (estado[alvo] == TEstado::Novo && ASi(ASi, alvo))
                    return true;
            }
        }
        caminho.pop_back();
        // No circle passes through a finished piece, so it is not walked again.
        estado[APeca] = TEstado::Visto;
        return false;
    };
    for (const auto& [peca, _] : AGrafo)
        if (estado[peca] == TEstado::Novo && visitar(visitar, peca))
            return achado;
    return {};
}

std::string Juntar(const std::vector<std::string>& AItens, const char* ASeparador)
{
    std::string r;
    for (const auto& i : AItens)
        r += (r.empty() ? "" : ASeparador) + i;
    return r;
}

}  // namespace

TEST(Dependencias, NenhumCirculoDeInclusaoEmSrc)
{
    std::map<std::string, std::set<std::string>> grafo;
    for (const auto& arquivo : Fontes()) {
        const std::string peca = Peca(arquivo);
        // Creates the node even for a file that includes nothing.
        auto& alvos = grafo[peca];
        // A .cpp including its own header would otherwise be a circle of one.
        for (const auto& inc : Inclusoes(arquivo))
            if (inc.Aspas && PecaIncluida(inc.Nome) != peca)
                alvos.insert(PecaIncluida(inc.Nome));
    }
    ASSERT_TRUE(grafo.count("capture/uGravador")) << "fontes não encontradas em " << GANVO_FONTES;
    const auto circulo = Circulo(grafo);
    EXPECT_TRUE(circulo.empty()) << "círculo de inclusão: " << Juntar(circulo, " -> ");
}

TEST(Dependencias, SoAJanelaIncluiWidgets)
{
    // Where Qt's widget headers are: the one include folder of Qt6::Widgets named QtWidgets.
    fs::path widgets;
    const std::string pastas = GANVO_INCLUDES_WIDGETS;
    for (size_t i = 0; i <= pastas.size();) {
        // After the last '|' find gives npos, which min turns into the end: "a|b" yields "a", then
        // "b", and i becomes 4 and stops the loop.
        const size_t fim = std::min(pastas.find('|', i), pastas.size());
        const fs::path pasta = pastas.substr(i, fim - i);
        if (pasta.filename() == "QtWidgets")
            widgets = pasta;
        i = fim + 1;
    }
    ASSERT_TRUE(fs::exists(widgets / "QWidget")) << "cabeçalhos de widgets não encontrados: " << pastas;

    std::vector<std::string> achados;
    for (const auto& arquivo : Fontes()) {
        if (Peca(arquivo).starts_with("shell/"))
            continue;
        for (const auto& inc : Inclusoes(arquivo)) {
            if (inc.Aspas)
                continue;
            const fs::path nome(inc.Nome);
            // Catches both spellings, <QtWidgets/QLabel> by its folder and <QLabel> by the file
            // found there.
            const bool deWidgets = nome.begin()->string() == "QtWidgets" || fs::exists(widgets / nome);
            if (deWidgets)
                achados.push_back(Peca(arquivo) + ": <" + inc.Nome + ">");
        }
    }
    EXPECT_TRUE(achados.empty()) << Juntar(achados, "\n");
}
