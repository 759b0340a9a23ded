#!/usr/bin/env python3
"""Starts Linux cbc-emulador processes for tests running under Wine.

A Windows test cannot run the Linux emulator itself: Wine starts it, but hands it no pipe the
test could read "pronto" from, and cannot stop it. So the test asks this process, over TCP on
loopback, one connection per emulator:

  test  -> "iniciar ARG<TAB>ARG...\n"    (arguments after "--rede 0 --controle 0"; may be empty)
  here  -> "pronto rede=N controle=M\n"  or "erro TEXT\n"
  test  -> "parar\n"                     (or closes the connection)
  here  -> "parado CODE\n"               the emulator got SIGTERM and ended with CODE

Use: fabrica_emulador.py EMULATOR   prints "fabrica porta=N" once it listens, serves until killed.
"""
import signal
import socket
import subprocess
import sys
import threading

PRONTO_PRAZO_S = 15


def atender(conexao, emulador):
    processo = None
    try:
        arquivo = conexao.makefile("rwb", buffering=0)
        pedido = arquivo.readline().decode("utf-8").rstrip("\r\n")
        if not pedido.startswith("iniciar"):
            arquivo.write(b"erro pedido desconhecido\n")
            return
        extra = [a for a in pedido[len("iniciar"):].lstrip(" ").split("\t") if a]
        processo = subprocess.Popen([emulador, "--rede", "0", "--controle", "0"] + extra,
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        with vivos_trava:
            vivos.add(processo)
        pronto = []
        leitor = threading.Thread(target=ler_saida, args=(processo, pronto), daemon=True)
        leitor.start()
        with pronto_cond:
            pronto_cond.wait_for(lambda: pronto or processo.poll() is not None, PRONTO_PRAZO_S)
        if not pronto:
            arquivo.write(b"erro o emulador nao ficou pronto\n")
            return
        arquivo.write(pronto[0].encode() + b"\n")
        arquivo.readline()  # "parar", or the end of the connection
        codigo = parar(processo)
        processo = None
        try:
            arquivo.write(f"parado {codigo}\n".encode())
        except OSError:
            pass
    except OSError:
        pass
    finally:
        if processo is not None:
            parar(processo)
        conexao.close()


pronto_cond = threading.Condition()
vivos = set()
vivos_trava = threading.Lock()


def ler_saida(processo, pronto):
    # Reads the emulator's standard output to its end, so that it never blocks on a full pipe.
    for linha in processo.stdout:
        texto = linha.decode("latin-1").strip()
        if texto.startswith("pronto ") and not pronto:
            with pronto_cond:
                pronto.append(" ".join(texto.split()[:3]))
                pronto_cond.notify_all()
    with pronto_cond:
        pronto_cond.notify_all()


def parar(processo):
    processo.terminate()
    try:
        codigo = processo.wait(5)
    except subprocess.TimeoutExpired:
        processo.kill()
        codigo = processo.wait()
    with vivos_trava:
        vivos.discard(processo)
    return codigo


def encerrar(*_):
    # Killed by the script: no emulator outlives this process.
    with vivos_trava:
        restantes = list(vivos)
    for processo in restantes:
        processo.kill()
        processo.wait()
    sys.exit(0)


def main():
    if len(sys.argv) != 2:
        sys.exit("uso: fabrica_emulador.py CAMINHO_DO_CBC_EMULADOR")
    signal.signal(signal.SIGTERM, encerrar)
    signal.signal(signal.SIGINT, encerrar)
    servidor = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    servidor.bind(("127.0.0.1", 0))
    servidor.listen(16)
    print(f"fabrica porta={servidor.getsockname()[1]}", flush=True)
    while True:
        conexao, _ = servidor.accept()
        threading.Thread(target=atender, args=(conexao, sys.argv[1]), daemon=True).start()


if __name__ == "__main__":
    main()
