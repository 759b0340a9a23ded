#!/usr/bin/env python3
"""Linux services for tests running under Wine: cbc-emulador processes and the Firebird tools.

A Windows test cannot run the Linux emulator itself: Wine starts it, but hands it no pipe the
test could read "pronto" from, and cannot stop it. So the test asks this process, over TCP on
loopback, one connection per emulator:

  test  -> "iniciar ARG<TAB>ARG...\n"    (arguments after "--rede 0 --controle 0"; may be empty)
  here  -> "pronto rede=N controle=M\n"  or "erro TEXT\n"
  test  -> "parar\n"                     (or closes the connection)
  here  -> "parado CODE\n"               the emulator got SIGTERM and ended with CODE

A test on the database path runs the Linux Firebird tools the same way, one connection each:

  test  -> "executar JSON\n"  {"programa": "isql-fb" | "criar-banco" | "firebird",
                              "argumentos": [...], "entrada": base64 of standard input}
  here  -> "JSON\n"           {"codigo": N, "saida": base64, "erros": base64}
"isql-fb" and "criar-banco" (db/criar-banco) run as SYSDBA with the password in "senha", or the
private server's (GANVO_FB_SENHA in this process's environment); "firebird" is scripts/firebird.
Nothing else runs.

Use: fabrica_emulador.py EMULATOR   prints "fabrica porta=N" once it listens, serves until killed.
"""
import base64
import json
import os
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
        if pedido.startswith("executar "):
            arquivo.write(json.dumps(executar(json.loads(pedido[len("executar "):]))).encode() + b"\n")
            return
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


RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMAS = {
    "isql-fb": ["isql-fb"],
    "criar-banco": [os.path.join(RAIZ, "db", "criar-banco")],
    "firebird": [os.path.join(RAIZ, "scripts", "firebird")],
}
EXECUTAR_PRAZO_S = 600


def executar(pedido):
    programa = PROGRAMAS.get(pedido.get("programa"))
    if programa is None:
        return {"codigo": -1, "saida": "", "erros": base64.b64encode(b"programa recusado").decode()}
    senha = pedido.get("senha") or os.environ.get("GANVO_FB_SENHA", "")
    ambiente = dict(os.environ, ISC_USER="SYSDBA", ISC_PASSWORD=senha)
    try:
        r = subprocess.run(programa + [str(a) for a in pedido.get("argumentos", [])],
                           input=base64.b64decode(pedido.get("entrada", "")), capture_output=True,
                           env=ambiente, timeout=EXECUTAR_PRAZO_S)
        codigo, saida, erros = r.returncode, r.stdout, r.stderr
    except (OSError, subprocess.TimeoutExpired) as erro:
        codigo, saida, erros = -1, b"", str(erro).encode()
    return {"codigo": codigo, "saida": base64.b64encode(saida).decode(),
            "erros": base64.b64encode(erros).decode()}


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
