// How long the window's thread takes to get to a posted event: another thread posts one every
// 50 ms and the window's thread notes, when it runs it, how late it is. A thread that posts
// from outside sees a blocked loop too (a timer of the loop itself would simply not fire).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TSondaLaco {
public:
    explicit TSondaLaco(int AIntervaloMs = 50) : FIntervaloMs(AIntervaloMs) { FRelogio.start(); }
    ~TSondaLaco() { Parar(); }

    TSondaLaco(const TSondaLaco&) = delete;
    TSondaLaco& operator=(const TSondaLaco&) = delete;

    void Iniciar()
    {
        Parar();
        FAtrasosUs.clear();
        FParar = false;
        FPostadas = 0;
        FThread = std::thread([this] {
            auto proxima = std::chrono::steady_clock::now();
            while (!FParar.load()) {
                proxima += std::chrono::milliseconds(FIntervaloMs);
                std::this_thread::sleep_until(proxima);
                const qint64 postada = FRelogio.nsecsElapsed() / 1000;
                ++FPostadas;
                QMetaObject::invokeMethod(&FReceptor, [this, postada] {
                    FAtrasosUs.push_back(FRelogio.nsecsElapsed() / 1000 - postada);
                }, Qt::QueuedConnection);
            }
        });
    }

    // Stops posting; the ones still on their way are let in first.
    void Parar()
    {
        if (!FThread.joinable())
            return;
        FParar = true;
        FThread.join();
        QElapsedTimer espera;
        espera.start();
        while (int(FAtrasosUs.size()) < FPostadas.load() && espera.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    int Amostras() const { return int(FAtrasosUs.size()); }
    // The delays in milliseconds, largest first.
    std::vector<double> Ordenados() const
    {
        std::vector<double> ms;
        for (const qint64 us : FAtrasosUs)
            ms.push_back(double(us) / 1000.0);
        std::sort(ms.begin(), ms.end(), std::greater<>());
        return ms;
    }
    double Maior(int AOrdem = 0) const
    {
        const auto ms = Ordenados();
        return AOrdem < int(ms.size()) ? ms[std::size_t(AOrdem)] : 0.0;
    }
    // The delay that AFracao (0.99) of the probes did not exceed.
    double Percentil(double AFracao) const
    {
        auto ms = Ordenados();
        if (ms.empty())
            return 0.0;
        std::reverse(ms.begin(), ms.end());
        const auto i = std::min(ms.size() - 1, std::size_t(AFracao * double(ms.size())));
        return ms[i];
    }

private:
    int FIntervaloMs;
    QElapsedTimer FRelogio;
    QObject FReceptor;
    std::thread FThread;
    std::atomic<bool> FParar{false};
    std::atomic<int> FPostadas{0};
    std::vector<qint64> FAtrasosUs;
};
