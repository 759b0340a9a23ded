; Installer of Ganvo for Windows x64, built on Linux by scripts/installer-windows with makensis.
;   makensis -DVERSAO=1.1.0 -DPACOTE=<staged files> [-DPACOTE32=<staged 32-bit files>] -DSAIDA=<setup.exe> -DICONE=<.ico> GanvoCBC.nsi
; PACOTE holds what is installed (made by scripts/installer-windows) plus the generated lists
; arquivos-instalar.nsh and arquivos-remover.nsh, and demo\COMPANYTEC.DLL, the stand-in.
; PACOTE32 is the same for the 32-bit (x86) build. With it the installer carries both and installs
; the one whose architecture matches the vendor's COMPANYTEC.DLL (a process loads only DLLs of its
; own): the one already in the installation folder, else what the last installation there chose,
; else the user's answer on the "Arquitetura" page (64 bits when silent). The installer itself is
; a 64-bit program: a 32-bit Windows cannot run it (Qt 6 needs a 64-bit Windows 10 anyway).
;
; Silent use:
;   setup.exe /S [/ARQ=32 | /ARQ=64] [/IP=a.b.c.d | /SERIAL=n] [/USUARIO=nome] [/CLIENTES=lista]
;             [/DLL=caminho] [/MOVERPONTEIRO] [/INICIAR] [/DEMO] [/D=C:\KZM\Ganvo]
;   (/D last, no quotation marks; /CLIENTES=192.168.0.10;192.168.1.0/24, without spaces, is who may
;   use the price port, ClientesPermitidos; /DLL= the vendor's COMPANYTEC.DLL, copied beside the
;   program; /MOVERPONTEIRO writes MoverPonteiro=1). Secrets never go on a command line: after a
;   silent install write them with "ganvo-config gravar-segredo SenhaBanco" and "... DataBaseSenha".
;   /IP=, /SERIAL=, /USUARIO= and /DLL= are checked as the pages check them, before anything is
;   installed (exit codes 6 and 7 below). A refusal installs nothing and says why in
;   %TEMP%\GanvoCBC-instalacao.log.
;
; Pages: the vendor's COMPANYTEC.DLL (keep the one in the folder, pick one, or none for now: its PE
; header must match the build, or it decides the build), the link (with "Mover ponteiro para
; próximo registro" and "Testar conexão" through ganvo-diag), the database (with "Testar conexão":
; ganvo-diag banco opens the database KZM.INI names), the technician's base date, the price port.
; Each checks its values with "ganvo-config validar" before going on. The finish page offers
; "Executar o Ganvo agora" and says what was skipped or failed (no COMPANYTEC.DLL, no Firebird
; client, settings not written).
;   uninstall.exe /S [/LIMPAR]    /LIMPAR also removes config.ini (and any kept aside), the log and
;                                 its copies, the queue and the price history; the queue only when
;                                 no fuelling in it waits to be stored.
;
; A running Ganvo is asked to end (the event "<instance>-Encerrar" that GanvoCBC.exe waits on, as
; "GanvoCBC.exe --encerrar" does) before anything is copied or removed, and waited for.
; Exit codes, installer and uninstaller (the uninstaller's own only when run in place, from a
; copy outside the folder: uninstall.exe /S _?=C:\KZM\Ganvo; otherwise NSIS's launcher says 0):
;   0  done
;   1  cancelled by the user (NSIS)
;   2  /ARQ= invalid (installer); nothing installed
;   3  a running Ganvo did not end (an older copy that takes no request, another user's, or
;      still ending after the wait); nothing copied or removed
;   4  files could not be written (installer) or removed (uninstaller); named in the details,
;      in instalacao.log and on the finish page; the uninstaller keeps its entry and uninstall.exe
;   5  uninstall /LIMPAR refused: fuellings in the queue not yet stored (or it could not be
;      counted); nothing removed
;   6  /IP=, /SERIAL= or /USUARIO= refused by the same check as the pages; nothing installed
;   7  /DLL= refused (not there, not a 32/64-bit library, or not of the build /ARQ= asked);
;      nothing installed
;
; The Firebird client (fbclient.dll) is never shipped: the station's own is used. Found beside the
; program or in the system folder, it is left alone; found only in the Firebird installation the
; registry names, it is copied beside the program with the files its kit puts beside it (and
; removed at uninstall, recorded under the uninstall key); found nowhere, the finish page says so.
; What was found goes in the details and in instalacao.log beside the program.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define NOME "Ganvo"
!define EDITOR "KZM Sistemas"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ganvo"
!define CHAVE_RUN "Software\Microsoft\Windows\CurrentVersion\Run"
!define CHAVE_FIREBIRD "SOFTWARE\Firebird Project\Firebird Server\Instances"
; Each file copied from the station's Firebird: value name = file name beside the program.
!define CHAVE_CLIENTE_COPIADO "${CHAVE_DESINSTALAR}\ClienteFirebird"
; GanvoCBC's per-logon single-instance mutex; the program waits on the event of the same name
; with "-Encerrar" for a request to end.
!define NOME_INSTANCIA "{A220BCFD-B143-49E9-9524-686B7B57210A}"
!define ESPERA_ENCERRAR 60   ; seconds for a running Ganvo to end

Name "${NOME} ${VERSAO}"
OutFile "${SAIDA}"
InstallDir "C:\KZM\Ganvo"
BrandingText "${EDITOR}"
VIProductVersion "${VERSAO}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${NOME}"
VIAddVersionKey /LANG=1046 "CompanyName" "${EDITOR}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${NOME}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${EDITOR}"

!define MUI_ICON "${ICONE}"
!define MUI_UNICON "${ICONE}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

Var ModoSerial      ; "1" serial, "0" network
Var Endereco
Var PortaCOM        ; 1 to 9
Var InicioAuto      ; "1" connect and read at start
Var Usuario
Var Senha
Var DataBase
Var Permitidos      ; ClientesPermitidos: who may use the price port; empty = everyone
Var ConfigExistia   ; "1" when config.ini was already there: it is kept as it is
Var Ctl1
Var Ctl2
Var Ctl3
Var Ctl4
Var Ctl5
Var Limpar
Var TextoFim        ; the finish page's text
Var Notas           ; instalacao.log, open while the client is looked for
Var PastaCliente    ; where the station's Firebird keeps its client
Var Arquitetura     ; "64" or "32": which build is installed
Var ArqMotivo       ; why, for the details
Var ArqPedida       ; what /ARQ= asked, "" without it
Var ArqDll          ; the architecture of the COMPANYTEC.DLL found ("32", "64", "?" unknown, "" none)
Var DllEscolhida    ; the vendor's COMPANYTEC.DLL to copy beside the program (page or /DLL=); "" none
Var SemDll          ; "1": installed without it, on purpose
Var MoverPonteiro   ; "1" tells the concentrator to go to the next record after each one read
Var FalhasConfig    ; the settings that could not be written, for the finish page
Var OpcaoIP         ; the command line's /IP=, /SERIAL=, /USUARIO= (checked before installing)
Var OpcaoSerial
Var OpcaoUsuario
Var CtlDllPasta
Var CtlDllArquivo
Var CtlDllCaminho
Var CtlDllNenhuma
Var CtlDllResultado
Var CtlMover
Var CtlResultado    ; a page's "Testar conexão" result, in words
Var Falhas          ; what could not be copied or removed, a line each (the first few)
Var NumFalhas       ; how many
Var CabecalhoFim    ; the instfiles page's header once done
Var LimparFila      ; "1" the queue goes too

; Records one failure: in the details, and the first few in $Falhas for the finish page.
!macro GANVO_FALHA TEXTO
  DetailPrint "${TEXTO}"
  IntOp $NumFalhas $NumFalhas + 1
  ${If} $NumFalhas <= 5
    StrCpy $Falhas "$Falhas$\r$\n${TEXTO}"
  ${ElseIf} $NumFalhas == 6
    StrCpy $Falhas "$Falhas$\r$\n…"
  ${EndIf}
!macroend
; After each File of the lists (scripts/installer-windows, which clears the error flag before
; each: RMDir of a folder not there sets it): a file that could not be written leaves the flag
; set (silently NSIS takes "Ignorar").
!macro CONFERIR_COPIA ARQUIVO
  ${If} ${Errors}
    !insertmacro GANVO_FALHA "Erro: não foi possível gravar $INSTDIR\${ARQUIVO}."
    ClearErrors
  ${EndIf}
!macroend
; After each Delete of the lists: Delete says nothing when a file is in use.
!macro CONFERIR_REMOCAO ARQUIVO
  ${If} ${FileExists} "$INSTDIR\${ARQUIVO}"
    !insertmacro GANVO_FALHA "Erro: não foi possível remover $INSTDIR\${ARQUIVO}."
  ${EndIf}
!macroend

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
Page custom PaginaBiblioteca PaginaBibliotecaSair
!ifdef PACOTE32
Page custom PaginaArquitetura PaginaArquiteturaSair
!endif
Page custom PaginaConcentrador PaginaConcentradorSair
Page custom PaginaBanco PaginaBancoSair
Page custom PaginaTecnico PaginaTecnicoSair
Page custom PaginaClientes PaginaClientesSair
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$CabecalhoFim"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$TextoFim"
!define MUI_FINISHPAGE_RUN "$INSTDIR\GanvoCBC.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Executar o Ganvo agora"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW MostrarFim
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

; ganvo-config and what it needs to run, checked on the settings pages before anything is
; installed: at the start of the data, so they come out without the rest being unpacked.
ReserveFile "${PACOTE}\ganvo-config.exe"
ReserveFile "${PACOTE}\Qt6Core.dll"
ReserveFile "${PACOTE}\libgcc_s_seh-1.dll"
ReserveFile "${PACOTE}\libstdc++-6.dll"
ReserveFile "${PACOTE}\libwinpthread-1.dll"

; --- what is installed ------------------------------------------------------------------

Section "Ganvo" SecPrograma
  SectionIn RO
  Call FecharGanvo
  Call VerConfigExistente
  SetOutPath "$INSTDIR"
  Call InstalarArquivos
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro CONFERIR_COPIA "uninstall.exe"

  ; config.ini, the log and the queue live beside the exe: the station's users must be able to
  ; write there. BUILTIN\Users by its SID, so a localised Windows ("Usuários") takes it too.
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  ${If} $0 != 0
    DetailPrint "Aviso: não foi possível dar aos usuários o direito de escrever em $INSTDIR ($0)."
  ${EndIf}

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Ganvo"
  CreateShortcut "$SMPROGRAMS\Ganvo\Ganvo.lnk" "$INSTDIR\GanvoCBC.exe" "" "$INSTDIR\GanvoCBC.exe" 0
  CreateShortcut "$SMPROGRAMS\Ganvo\Desinstalar o Ganvo.lnk" "$INSTDIR\uninstall.exe"

  SetRegView 64
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayName" "${NOME}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "Publisher" "${EDITOR}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\GanvoCBC.exe,0"
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "EstimatedSize" $0

  Call GravarConfiguracao
SectionEnd

Section /o "Iniciar com o Windows" SecIniciar
  ; As the program's own check box does: the unnamed value of HKLM's Run key, the path without
  ; quotation marks, and "Inicializar" so the check box shows it.
  SetRegView 64
  WriteRegStr HKLM "${CHAVE_RUN}" "" "$INSTDIR\GanvoCBC.exe"
  StrCpy $1 "Inicializar"
  StrCpy $2 "1"
  Call Gravar
SectionEnd

; The vendor's COMPANYTEC.DLL is not ours to ship: the station's technician copies it from the
; concentrator vendor's kit into the installation folder. This stand-in only talks to the
; emulator, for demonstrations and tests.
Section /o "Demonstração: COMPANYTEC.DLL de teste (só para o emulador)" SecDemo
  SetOutPath "$INSTDIR"
  Call InstalarDemo
  ; So that uninstalling takes the stand-in away, but never a vendor's DLL put there later.
  SetRegView 64
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "Demonstracao" 1
SectionEnd

; Last, with the program in place.
Section "-Cliente do Firebird"
  SetRegView 64
  StrCpy $TextoFim "$(MUI_TEXT_FINISH_INFO_TEXT)"
  ; What an earlier installation copied is looked for again: the station's Firebird may have changed.
  Call RemoverClienteCopiado
  FileOpen $Notas "$INSTDIR\instalacao.log" w
  Call ProcurarClienteFirebird
  FileClose $Notas
SectionEnd

; After everything else: what could not be written is said in the details, in
; instalacao.log, on the finish page and by the exit code, never "concluída com sucesso".
Section "-Resultado"
  Call RelatarFalhasInstalacao
SectionEnd

; --- the station's Firebird client ---------------------------------------------------------

; $1 the line, in the details and in instalacao.log.
Function Anotar
  DetailPrint "$1"
  FileWrite $Notas "$1$\r$\n"
FunctionEnd

; $PastaCliente\$R9 (a pattern) beside the program: a file of the same name already there is not
; ours and stays; each one copied is recorded for the uninstall.
Function CopiarArquivosCliente
  FindFirst $R8 $R5 "$PastaCliente\$R9"
  ${DoWhile} $R5 != ""
    ${IfNot} ${FileExists} "$INSTDIR\$R5"
      ClearErrors
      CopyFiles /SILENT /FILESONLY "$PastaCliente\$R5" "$INSTDIR"
      ${If} ${Errors}
      ${OrIfNot} ${FileExists} "$INSTDIR\$R5"
        StrCpy $1 "Erro ao copiar $PastaCliente\$R5 para $INSTDIR."
      ${Else}
        WriteRegStr HKLM "${CHAVE_CLIENTE_COPIADO}" "$R5" "$PastaCliente\$R5"
        StrCpy $1 "Cliente do Firebird: copiado $PastaCliente\$R5."
      ${EndIf}
      Call Anotar
    ${EndIf}
    FindNext $R8 $R5
  ${Loop}
  FindClose $R8
FunctionEnd
!macro COPIAR_DO_CLIENTE PADRAO
  StrCpy $R9 "${PADRAO}"
  Call CopiarArquivosCliente
!macroend
!define CopiarDoCliente "!insertmacro COPIAR_DO_CLIENTE"

; What this installer copied from the station's Firebird, and only that. A file that cannot be
; removed now (in use) stays recorded.
!macro REMOVER_CLIENTE_COPIADO UN
Function ${UN}RemoverClienteCopiado
  StrCpy $R6 0
  ${Do}
    ClearErrors
    EnumRegValue $R5 HKLM "${CHAVE_CLIENTE_COPIADO}" $R6
    ${If} ${Errors}
    ${OrIf} $R5 == ""
      ${Break}
    ${EndIf}
    Delete "$INSTDIR\$R5"
    ${If} ${FileExists} "$INSTDIR\$R5"
      IntOp $R6 $R6 + 1
    ${Else}
      DeleteRegValue HKLM "${CHAVE_CLIENTE_COPIADO}" "$R5"
      ${If} ${Errors}
        IntOp $R6 $R6 + 1
      ${EndIf}
    ${EndIf}
  ${Loop}
  DeleteRegKey /ifempty HKLM "${CHAVE_CLIENTE_COPIADO}"
FunctionEnd
!macroend
!insertmacro REMOVER_CLIENTE_COPIADO ""
!insertmacro REMOVER_CLIENTE_COPIADO "un."

Function ProcurarClienteFirebird
  StrCpy $1 "Ganvo de $Arquitetura bits ($ArqMotivo)."
  Call Anotar
  ${If} ${FileExists} "$INSTDIR\fbclient.dll"
    StrCpy $1 "Cliente do Firebird: $INSTDIR\fbclient.dll, já na pasta do programa."
    Call Anotar
    Push "$INSTDIR\fbclient.dll"
    Call ArquiteturaDaDll
    Pop $R4
    ${If} $R4 != $Arquitetura
      StrCpy $1 "Atenção: esse fbclient.dll não é de $Arquitetura bits e não será carregado pelo programa; troque-o pelo cliente de $Arquitetura bits do Firebird."
      Call Anotar
    ${EndIf}
    Return
  ${EndIf}
  ; Firebird's own record of its installation: the client is in its root (Firebird 3 and later),
  ; in its bin folder (2.x), or, for a 32-bit program, the 32-bit client a 64-bit Firebird puts in
  ; WOW64. Only a client of the program's own architecture would load.
  StrCpy $PastaCliente ""
  ReadRegStr $R3 HKLM "${CHAVE_FIREBIRD}" "DefaultInstance"
  Call PastaClienteDaInstancia
  ${If} $PastaCliente == ""
  ${AndIf} $Arquitetura == "32"
    ; A 32-bit Firebird records itself in the 32-bit view.
    SetRegView 32
    ReadRegStr $R3 HKLM "${CHAVE_FIREBIRD}" "DefaultInstance"
    SetRegView 64
    Call PastaClienteDaInstancia
  ${EndIf}
  ${If} $Arquitetura == "32"
    StrCpy $R4 "$WINDIR\SysWOW64"
  ${Else}
    StrCpy $R4 "$SYSDIR"
  ${EndIf}
  ${If} ${FileExists} "$R4\fbclient.dll"
    StrCpy $1 "Cliente do Firebird: $R4\fbclient.dll, na pasta do sistema."
    Call Anotar
    Return
  ${EndIf}
  ${If} $PastaCliente == ""
    StrCpy $1 "Atenção: cliente do Firebird (fbclient.dll) não encontrado nesta estação; sem ele o ${NOME} não abre o banco de dados. Copie o fbclient.dll do Firebird da estação para a pasta do programa ($INSTDIR) ou instale o cliente do Firebird."
    Call Anotar
    StrCpy $TextoFim "O $(^NameDA) foi instalado no seu computador.$\r$\n$\r$\n$1"
    Return
  ${EndIf}
  ; The client and what its kit puts beside it for it: compression, ICU, the C runtime, messages
  ; (in the root also for 2.x).
  ${CopiarDoCliente} "fbclient.dll"
  ${IfNot} ${FileExists} "$INSTDIR\fbclient.dll"
    StrCpy $1 "Atenção: cliente do Firebird (fbclient.dll) não copiado de $PastaCliente. Copie-o para a pasta do programa ($INSTDIR)."
    Call Anotar
    StrCpy $TextoFim "O $(^NameDA) foi instalado no seu computador.$\r$\n$\r$\n$1"
    Return
  ${EndIf}
  ${CopiarDoCliente} "zlib1.dll"
  ${CopiarDoCliente} "icu*.dll"
  ${CopiarDoCliente} "msvcr*.dll"
  ${CopiarDoCliente} "msvcp*.dll"
  ${CopiarDoCliente} "vcruntime*.dll"
  ${CopiarDoCliente} "Microsoft.VC*.CRT.manifest"
  ${CopiarDoCliente} "firebird.msg"
  StrCpy $PastaCliente $R3
  ${CopiarDoCliente} "firebird.msg"
FunctionEnd

; $R3 a Firebird installation's folder ("" none): $PastaCliente becomes the first of its client
; folders whose fbclient.dll is of the program's architecture, and $R3 the folder without "\".
Function PastaClienteDaInstancia
  ${If} $R3 == ""
    Return
  ${EndIf}
  StrCpy $R4 $R3 "" -1
  ${If} $R4 == "\"
    StrCpy $R3 $R3 -1
  ${EndIf}
  ${ForEach} $R5 0 2 + 1
    ${If} $R5 == 0
      StrCpy $R6 "$R3"
    ${ElseIf} $R5 == 1
      StrCpy $R6 "$R3\bin"
    ${Else}
      StrCpy $R6 "$R3\WOW64"
    ${EndIf}
    ${If} ${FileExists} "$R6\fbclient.dll"
      Push "$R6\fbclient.dll"
      Call ArquiteturaDaDll
      Pop $R4
      ${If} $R4 == $Arquitetura
        StrCpy $PastaCliente $R6
        Return
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

; $1 key, $2 value
Function Gravar
  nsExec::ExecToLog '"$INSTDIR\ganvo-config.exe" gravar $1 "$2"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "Erro ao gravar $1 ($0)."
    StrCpy $FalhasConfig "$FalhasConfig $1"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Não foi possível gravar $1 em config.ini. Use ganvo-config depois da instalação." /SD IDOK
  ${EndIf}
FunctionEnd

; $1 key, $2 secret. ganvo-config reads it from standard input, protected (DPAPI) before it is
; stored. It passes through a file of this installer's own temporary folder (the installing
; user's), written as UTF-8 and deleted at once; never through a command line.
Function GravarSegredo
  InitPluginsDir
  FileOpen $3 "$PLUGINSDIR\valor.txt" w
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r2, i -1, p 0, i 0, p 0, p 0) i .r4'
  System::Alloc $4
  Pop $5
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r2, i -1, p r5, i r4, p 0, p 0) i .r4'
  IntOp $4 $4 - 1
  System::Call 'kernel32::WriteFile(p r3, p r5, i r4, *i .r6, p 0) i .r7'
  System::Call 'kernel32::RtlSecureZeroMemory(p r5, i r4)'
  System::Free $5
  FileClose $3
  nsExec::ExecToLog '"$SYSDIR\cmd.exe" /d /c ""$INSTDIR\ganvo-config.exe" gravar-segredo $1 < "$PLUGINSDIR\valor.txt""'
  Pop $0
  Delete "$PLUGINSDIR\valor.txt"
  ${If} $0 != 0
    DetailPrint "Erro ao gravar $1 ($0)."
    StrCpy $FalhasConfig "$FalhasConfig $1"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Não foi possível gravar $1 em config.ini. Use ganvo-config depois da instalação." /SD IDOK
  ${EndIf}
FunctionEnd

Function GravarConfiguracao
  ${If} $ConfigExistia == "1"
    DetailPrint "config.ini já existia e foi mantido."
    Return
  ${EndIf}
  StrCpy $1 "ModoSerial"
  StrCpy $2 $ModoSerial
  Call Gravar
  ${If} $ModoSerial == "1"
    StrCpy $1 "PortaCOM"
    StrCpy $2 $PortaCOM
  ${Else}
    StrCpy $1 "IPConcentrador"
    StrCpy $2 $Endereco
  ${EndIf}
  Call Gravar
  StrCpy $1 "InicioAutomatico"
  StrCpy $2 $InicioAuto
  Call Gravar
  StrCpy $1 "MoverPonteiro"
  StrCpy $2 $MoverPonteiro
  Call Gravar
  ${If} $Usuario != ""
    StrCpy $1 "UsuarioBanco"
    StrCpy $2 $Usuario
    Call Gravar
  ${EndIf}
  ${If} $Senha != ""
    StrCpy $1 "SenhaBanco"
    StrCpy $2 $Senha
    Call GravarSegredo
    StrCpy $Senha ""
  ${EndIf}
  ${If} $DataBase != ""
    StrCpy $1 "DataBaseSenha"
    StrCpy $2 $DataBase
    Call GravarSegredo
  ${EndIf}
  ${If} $Permitidos != ""
    ; A list ganvo-config refuses (only from /CLIENTES=; the page checks what is typed) is written
    ; all the same: the program then serves no client and logs why, instead of serving everyone.
    nsExec::ExecToLog '"$INSTDIR\ganvo-config.exe" gravar ClientesPermitidos "$Permitidos"'
    Pop $0
    ${If} $0 != 0
      nsExec::ExecToLog '"$INSTDIR\ganvo-config.exe" --forcar gravar ClientesPermitidos "$Permitidos"'
      Pop $0
      DetailPrint "Atenção: ClientesPermitidos inválido: nenhum cliente será atendido na porta 5577 até que seja corrigido com ganvo-config."
      MessageBox MB_OK|MB_ICONEXCLAMATION "Clientes permitidos inválidos ($Permitidos): nenhum cliente será atendido na porta 5577 até que o valor seja corrigido com ganvo-config." /SD IDOK
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  StrCpy $CabecalhoFim "$(MUI_TEXT_FINISH_SUBTITLE)"
  StrCpy $NumFalhas 0
  StrCpy $ModoSerial "0"
  StrCpy $Endereco "127.0.0.1"
  StrCpy $PortaCOM "1"
  StrCpy $InicioAuto "1"
  StrCpy $Usuario "sysdba"
  StrCpy $MoverPonteiro "0"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/IP=" $R1
  ${IfNot} ${Errors}
    StrCpy $Endereco $R1
    StrCpy $OpcaoIP "1"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/SERIAL=" $R1
  ${IfNot} ${Errors}
    StrCpy $ModoSerial "1"
    StrCpy $PortaCOM $R1
    StrCpy $OpcaoSerial "1"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/USUARIO=" $R1
  ${IfNot} ${Errors}
    StrCpy $Usuario $R1
    StrCpy $OpcaoUsuario "1"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CLIENTES=" $R1
  ${IfNot} ${Errors}
    StrCpy $Permitidos $R1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/INICIAR" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecIniciar}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DEMO" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDemo}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/MOVERPONTEIRO" $R1
  ${IfNot} ${Errors}
    StrCpy $MoverPonteiro "1"
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DLL=" $R1
  ${IfNot} ${Errors}
    StrCpy $DllEscolhida $R1
    ${If} $R1 == ""
      StrCpy $DllEscolhida "(vazio)"
    ${EndIf}
  ${EndIf}
  Call LerOpcaoArquitetura
  Call VerificarOpcoes
FunctionEnd

; The settings pages only for a new installation: an existing config.ini is kept.
Function VerConfigExistente
  StrCpy $ConfigExistia "0"
  ${If} ${FileExists} "$INSTDIR\config.ini"
    StrCpy $ConfigExistia "1"
  ${EndIf}
FunctionEnd

Function PaginaConcentrador
  Call VerConfigExistente
  ${If} $ConfigExistia == "1"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Concentrador" "Como o Ganvo chega ao concentrador."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 0 100% 12u "Via &rede, no endereço IP:"
  Pop $Ctl1
  ${NSD_CreateText} 12u 14u 120u 12u $Endereco
  Pop $Ctl2
  ${NSD_CreateRadioButton} 0 34u 100% 12u "Pela porta &serial:"
  Pop $Ctl3
  ${NSD_CreateDropList} 12u 48u 60u 80u ""
  Pop $Ctl4
  ${For} $R1 1 9
    ${NSD_CB_AddString} $Ctl4 "COM$R1"
  ${Next}
  ${NSD_CB_SelectString} $Ctl4 "COM$PortaCOM"
  ${If} $ModoSerial == "1"
    ${NSD_Check} $Ctl3
  ${Else}
    ${NSD_Check} $Ctl1
  ${EndIf}
  ${NSD_CreateCheckBox} 0 66u 100% 12u "&Conectar e iniciar a leitura ao abrir o programa"
  Pop $Ctl5
  ${If} $InicioAuto == "1"
    ${NSD_Check} $Ctl5
  ${EndIf}
  Call CriarOpcoesConcentrador
  nsDialogs::Show
FunctionEnd

Function PaginaConcentradorSair
  Call LerPaginaConcentrador
  ${If} $ModoSerial == "0"
  ${AndIf} $Endereco == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "Informe o endereço IP do concentrador."
    Abort
  ${EndIf}
  Call ValidarPaginaConcentrador
FunctionEnd

Function LerPaginaConcentrador
  ${NSD_GetState} $Ctl3 $R1
  ${If} $R1 == ${BST_CHECKED}
    StrCpy $ModoSerial "1"
  ${Else}
    StrCpy $ModoSerial "0"
  ${EndIf}
  ${NSD_GetText} $Ctl2 $Endereco
  ${NSD_GetText} $Ctl4 $R1
  StrCpy $PortaCOM $R1 "" 3
  ${NSD_GetState} $Ctl5 $R1
  ${If} $R1 == ${BST_CHECKED}
    StrCpy $InicioAuto "1"
  ${Else}
    StrCpy $InicioAuto "0"
  ${EndIf}
  ${NSD_GetState} $CtlMover $R1
  ${If} $R1 == ${BST_CHECKED}
    StrCpy $MoverPonteiro "1"
  ${Else}
    StrCpy $MoverPonteiro "0"
  ${EndIf}
FunctionEnd

Function PaginaBanco
  ${If} $ConfigExistia == "1"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Banco de dados" "O usuário e a senha do banco de dados do sistema de gestão."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "&Usuário:"
  Pop $0
  ${NSD_CreateText} 0 13u 120u 12u $Usuario
  Pop $Ctl1
  ${NSD_CreateLabel} 0 32u 100% 12u "&Senha (gravada protegida):"
  Pop $0
  ${NSD_CreatePassword} 0 45u 120u 12u ""
  Pop $Ctl2
  Call CriarTesteBanco
  nsDialogs::Show
FunctionEnd

Function PaginaBancoSair
  ${NSD_GetText} $Ctl1 $Usuario
  ${NSD_GetText} $Ctl2 $Senha
  StrCpy $1 "UsuarioBanco"
  StrCpy $2 $Usuario
  Call ValidarNaPagina
FunctionEnd

Function PaginaTecnico
  ${If} $ConfigExistia == "1"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Técnico" "A data base da senha do dia do técnico."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "&Data base (DD/MM/AAAA, gravada protegida):"
  Pop $0
  ${NSD_CreateText} 0 13u 80u 12u $DataBase
  Pop $Ctl1
  ${NSD_CreateLabel} 0 32u 100% 24u "Sem ela as configurações do programa ficam travadas até que seja gravada com ganvo-config."
  Pop $0
  Call CriarExplicacaoDataBase
  nsDialogs::Show
FunctionEnd

Function PaginaTecnicoSair
  ${NSD_GetText} $Ctl1 $DataBase
  ${If} $DataBase != ""
    StrCpy $1 "DataBaseSenha"
    StrCpy $2 $DataBase
    Call ValidarNaPagina
  ${EndIf}
FunctionEnd

Function PaginaClientes
  ${If} $ConfigExistia == "1"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Porta de preços" "Quem pode alterar preços pela porta 5577."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "&Clientes permitidos (endereços e faixas IPv4):"
  Pop $0
  ${NSD_CreateText} 0 13u 100% 12u $Permitidos
  Pop $Ctl1
  ${NSD_CreateLabel} 0 32u 100% 36u "Só esses endereços alteram preços, por exemplo 192.168.0.10, 192.168.1.0/24 (vírgulas, ponto e vírgula ou espaços entre eles); vazio, qualquer computador da rede."
  Pop $0
  nsDialogs::Show
FunctionEnd

; The value is checked by ganvo-config itself, as it will be written, before going on: it runs
; from this installer's temporary folder against a throwaway file. Exit 1 or 2 is its refusal;
; anything else (it could not run) leaves the check to the writing, which reports a failure.
Function PaginaClientesSair
  ${NSD_GetText} $Ctl1 $Permitidos
  ${If} $Permitidos == ""
    Return
  ${EndIf}
  Call PrepararVerificacao
  nsExec::ExecToStack '"$PLUGINSDIR\verificar\ganvo-config.exe" --arquivo "$PLUGINSDIR\verificar\config.ini" gravar ClientesPermitidos "$Permitidos"'
  Pop $0
  Pop $1
  Delete "$PLUGINSDIR\verificar\config.ini"
  ${If} $0 == 1
  ${OrIf} $0 == 2
    MessageBox MB_OK|MB_ICONEXCLAMATION "Clientes permitidos: o valor não foi aceito. Use endereços IPv4 (192.168.0.10) e faixas (192.168.1.0/24, de /0 a /32), separados por vírgula, ponto e vírgula ou espaço, sem espaço no fim; ou deixe vazio para todos."
    Abort
  ${EndIf}
FunctionEnd

Function .onVerifyInstDir
  Call VerConfigExistente
FunctionEnd

; --- which build: 64 or 32 bits ----------------------------------------------------------

; Push a DLL's (or program's) path; Call ArquiteturaDaDll; Pop: "64" (Machine 0x8664, amd64),
; "32" (0x014c, i386), "?" (there but not a PE file of either) or "" (not there). The PE header
; is found through e_lfanew at 0x3C, then "PE\0\0", then the Machine field.
Function ArquiteturaDaDll
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  ${IfNot} ${FileExists} "$R0"
    StrCpy $R0 ""
    Goto fim
  ${EndIf}
  StrCpy $R4 "?"
  ClearErrors
  FileOpen $R1 "$R0" r
  IfErrors fim_r4
  FileReadByte $R1 $R2
  FileReadByte $R1 $R3
  IfErrors fechar
  ${If} $R2 != 77   ; "M"
  ${OrIf} $R3 != 90 ; "Z"
    Goto fechar
  ${EndIf}
  FileSeek $R1 60 SET
  StrCpy $R2 0
  ${ForEach} $R0 0 24 + 8
    FileReadByte $R1 $R3
    IntOp $R3 $R3 << $R0
    IntOp $R2 $R2 | $R3
  ${Next}
  IfErrors fechar
  FileSeek $R1 $R2 SET
  IfErrors fechar
  FileReadByte $R1 $R2
  FileReadByte $R1 $R3
  IfErrors fechar
  ${If} $R2 != 80   ; "P"
  ${OrIf} $R3 != 69 ; "E"
    Goto fechar
  ${EndIf}
  FileReadByte $R1 $R2
  FileReadByte $R1 $R3
  IfErrors fechar
  IntOp $R2 $R2 | $R3
  ${If} $R2 != 0
    Goto fechar
  ${EndIf}
  FileReadByte $R1 $R2
  FileReadByte $R1 $R3
  IfErrors fechar
  IntOp $R3 $R3 << 8
  IntOp $R2 $R2 | $R3
  ${If} $R2 = 0x8664
    StrCpy $R4 "64"
  ${ElseIf} $R2 = 0x014C
    StrCpy $R4 "32"
  ${EndIf}
fechar:
  FileClose $R1
fim_r4:
  StrCpy $R0 $R4
fim:
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; /ARQ=32 or /ARQ=64; anything else is refused before anything is installed.
Function LerOpcaoArquitetura
  StrCpy $Arquitetura ""
  StrCpy $ArqPedida ""
  ClearErrors
  ${GetOptions} $R0 "/ARQ=" $R1
  ${If} ${Errors}
    Return
  ${EndIf}
!ifdef PACOTE32
  ${If} $R1 == "32"
  ${OrIf} $R1 == "64"
    StrCpy $ArqPedida $R1
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "Opção inválida: /ARQ=$R1. Use /ARQ=32 (para uma COMPANYTEC.DLL de 32 bits) ou /ARQ=64 (para uma de 64 bits)." /SD IDOK
!else
  ${If} $R1 == "64"
    StrCpy $ArqPedida $R1
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "Opção inválida: /ARQ=$R1. Este instalador só tem o Ganvo de 64 bits (/ARQ=64)." /SD IDOK
!endif
  SetErrorLevel 2
  Quit
FunctionEnd

; Push a vendor COMPANYTEC.DLL's path; Call EscolherArquiteturaPelaDll: the build of its
; architecture is chosen (unless /ARQ= chose already); $ArqDll says what the DLL is. A page that
; asks for the vendor's library calls this with the path it was given.
Function EscolherArquiteturaPelaDll
  Exch $R0
  Push $R1
  StrCpy $R1 $R0
  Push $R1
  Call ArquiteturaDaDll
  Pop $ArqDll
  ${If} $ArqPedida != ""
    StrCpy $Arquitetura $ArqPedida
    StrCpy $ArqMotivo "pedido com /ARQ=$ArqPedida"
    ${If} $ArqDll == "32"
    ${OrIf} $ArqDll == "64"
      ${If} $ArqDll != $ArqPedida
        StrCpy $ArqMotivo "$ArqMotivo; atenção: $R1 é de $ArqDll bits e não será carregada"
      ${EndIf}
    ${EndIf}
  ${ElseIf} $ArqDll == "32"
  ${OrIf} $ArqDll == "64"
!ifdef PACOTE32
    StrCpy $Arquitetura $ArqDll
    StrCpy $ArqMotivo "a da $R1"
!else
    StrCpy $Arquitetura "64"
    StrCpy $ArqMotivo "o único deste instalador"
    ${If} $ArqDll == "32"
      StrCpy $ArqMotivo "$ArqMotivo; atenção: $R1 é de 32 bits e não será carregada"
    ${EndIf}
!endif
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd

; The build to install in $INSTDIR when no page chose it: /ARQ=, the COMPANYTEC.DLL already
; there, what the last installation in this folder chose; silently, 64 bits.
Function DefinirArquitetura
  Call DllParaArquitetura
  Call EscolherArquiteturaPelaDll
  ${If} $Arquitetura != ""
    Return
  ${EndIf}
!ifndef PACOTE32
  StrCpy $Arquitetura "64"
  StrCpy $ArqMotivo "o único deste instalador"
!else
  ReadRegStr $R1 HKLM "${CHAVE_DESINSTALAR}" "InstallLocation"
  ReadRegStr $R2 HKLM "${CHAVE_DESINSTALAR}" "Arquitetura"
  ${If} $R1 == $INSTDIR
  ${AndIf} $R2 != ""
    StrCpy $Arquitetura $R2
    StrCpy $ArqMotivo "a da instalação anterior nesta pasta"
  ${ElseIf} ${Silent}
    StrCpy $Arquitetura "64"
    StrCpy $ArqMotivo "sem COMPANYTEC.DLL na pasta e sem /ARQ=, o padrão"
  ${EndIf}
!endif
  ${If} $ArqDll == "?"
  ${AndIf} $Arquitetura != ""
    StrCpy $ArqMotivo "$ArqMotivo; atenção: $INSTDIR\COMPANYTEC.DLL não é uma biblioteca de 32 nem de 64 bits"
  ${EndIf}
FunctionEnd

!ifdef PACOTE32
Function PaginaArquitetura
  StrCpy $Arquitetura ""
  Call DefinirArquitetura
  ${If} $Arquitetura != ""
  ${AndIf} $ArqDll != "?"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Arquitetura" "O Ganvo de 64 bits ou o de 32 bits."
  nsDialogs::Create 1018
  Pop $0
  ${If} $ArqDll == "?"
    StrCpy $R1 "A COMPANYTEC.DLL em $INSTDIR não é uma biblioteca de 32 nem de 64 bits que o instalador reconheça."
  ${Else}
    StrCpy $R1 "Não há COMPANYTEC.DLL em $INSTDIR."
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 34u "O Ganvo usa a biblioteca do fabricante do concentrador (COMPANYTEC.DLL), e um programa só carrega bibliotecas da sua própria arquitetura. $R1 Escolha conforme a COMPANYTEC.DLL do kit do fabricante:"
  Pop $0
  ${NSD_CreateRadioButton} 0 40u 100% 12u "&64 bits (x64): para uma COMPANYTEC.DLL de 64 bits"
  Pop $Ctl1
  ${NSD_CreateRadioButton} 0 56u 100% 12u "&32 bits (x86): para uma COMPANYTEC.DLL de 32 bits"
  Pop $Ctl2
  ${If} $Arquitetura == "32"
    ${NSD_Check} $Ctl2
  ${Else}
    ${NSD_Check} $Ctl1
  ${EndIf}
  ${NSD_CreateLabel} 0 76u 100% 40u "Na dúvida: no Windows, $\"dumpbin /headers COMPANYTEC.DLL$\" mostra $\"machine (x86)$\" (14C) para 32 bits e $\"machine (x64)$\" (8664) para 64 bits. Com a COMPANYTEC.DLL do fabricante já na pasta de instalação, o instalador escolhe sozinho."
  Pop $0
  nsDialogs::Show
FunctionEnd

Function PaginaArquiteturaSair
  ${NSD_GetState} $Ctl2 $R1
  ${If} $R1 == ${BST_CHECKED}
    StrCpy $Arquitetura "32"
  ${Else}
    StrCpy $Arquitetura "64"
  ${EndIf}
  StrCpy $ArqMotivo "escolhido na página Arquitetura"
FunctionEnd
!endif

; The chosen build's files; what the other build left in this folder goes first, so that the
; two never mix.
Function InstalarArquivos
  ${If} $Arquitetura == ""
    Call DefinirArquitetura
  ${EndIf}
  DetailPrint "Ganvo de $Arquitetura bits: $ArqMotivo."
!ifdef PACOTE32
  ${If} $Arquitetura == "32"
    !include "${PACOTE}\arquivos-remover.nsh"
    !include "${PACOTE32}\arquivos-instalar.nsh"
  ${Else}
    !include "${PACOTE32}\arquivos-remover.nsh"
    !include "${PACOTE}\arquivos-instalar.nsh"
  ${EndIf}
!else
  !include "${PACOTE}\arquivos-instalar.nsh"
!endif
  SetRegView 64
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "Arquitetura" "$Arquitetura"
FunctionEnd

; The stand-in of the installed build's architecture.
Function InstalarDemo
!ifdef PACOTE32
  ${If} $Arquitetura == "32"
    File "${PACOTE32}\demo\COMPANYTEC.DLL"
    Return
  ${EndIf}
!endif
  File "${PACOTE}\demo\COMPANYTEC.DLL"
FunctionEnd

; --- a running Ganvo, and what could not be written or removed ----------------------------

!macro FECHAR_GANVO UN
; $R0 "1" when a Ganvo runs: one of this logon holds its mutex, or $INSTDIR\GanvoCBC.exe cannot
; be opened for writing (run by another user, or an older copy).
Function ${UN}GanvoEmExecucao
  StrCpy $R0 "0"
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${NOME_INSTANCIA}") p .r18 ?e'
  Pop $R9
  ${If} $R8 != 0
    System::Call 'kernel32::CloseHandle(p r18)'
    StrCpy $R0 "1"
  ${ElseIf} $R9 == 5 ; ERROR_ACCESS_DENIED: it is there
    StrCpy $R0 "1"
  ${EndIf}
  ${If} $R0 == "0"
  ${AndIf} ${FileExists} "$INSTDIR\GanvoCBC.exe"
    ClearErrors
    FileOpen $R8 "$INSTDIR\GanvoCBC.exe" a
    ${If} ${Errors}
      StrCpy $R0 "1"
    ${Else}
      FileClose $R8
    ${EndIf}
    ClearErrors
  ${EndIf}
FunctionEnd

; Before anything is copied or removed: a running Ganvo is asked to end as its own "Fechar"
; ends it (the queue is kept), and waited for. One that does not end leaves nothing touched:
; interactively the technician closes it and retries; silently exit code 3.
Function ${UN}FecharGanvo
  Call ${UN}GanvoEmExecucao
  ${If} $R0 == "0"
    Return
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "O Ganvo está em execução e será encerrado para continuar, como pelo $\"Fechar$\" do seu ícone. Os abastecimentos da fila são mantidos." IDOK fechar
    DetailPrint "Cancelado: o Ganvo está em execução."
    SetErrorLevel 3
    Abort
  ${EndIf}
fechar:
  DetailPrint "O Ganvo está em execução: pedindo que se encerre."
  ; Four looks a second: until its mutex is gone and its executable free. The request goes
  ; once, as soon as there is an event to take it (a copy just starting has none yet).
  StrCpy $R5 "0"
  StrCpy $R2 0
  IntOp $R4 ${ESPERA_ENCERRAR} * 4
  ${Do}
    ${If} $R5 == "0"
      System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "${NOME_INSTANCIA}-Encerrar") p .r18'
      ${If} $R8 != 0
        System::Call 'kernel32::SetEvent(p r18)'
        System::Call 'kernel32::CloseHandle(p r18)'
        StrCpy $R5 "1"
      ${EndIf}
    ${EndIf}
    Sleep 250
    Call ${UN}GanvoEmExecucao
    ${If} $R0 == "0"
      DetailPrint "O Ganvo foi encerrado."
      Return
    ${EndIf}
    IntOp $R2 $R2 + 1
  ${LoopUntil} $R2 >= $R4
  ${If} $R5 == "1"
    StrCpy $R3 "O Ganvo continua em execução depois do pedido para se encerrar."
  ${Else}
    StrCpy $R3 "O Ganvo em execução não atende ao pedido para se encerrar (uma versão anterior, ou aberto por outro usuário)."
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$R3$\r$\n$\r$\nFeche-o pelo ícone na área de notificação, em $\"Fechar$\", e clique em Repetir." /SD IDCANCEL IDRETRY fechar
  DetailPrint "$R3 Nada foi alterado."
  SetDetailsView show
  SetErrorLevel 3
  Abort
FunctionEnd
!macroend
!insertmacro FECHAR_GANVO ""
!insertmacro FECHAR_GANVO "un."

Function RelatarFalhasInstalacao
  ${If} $NumFalhas == 0
    Return
  ${EndIf}
  StrCpy $1 "A instalação não foi completada: não foi possível gravar $NumFalhas arquivo(s) em $INSTDIR.$Falhas"
  FileOpen $Notas "$INSTDIR\instalacao.log" a
  FileSeek $Notas 0 END
  Call Anotar
  FileClose $Notas
  StrCpy $TextoFim "$1$\r$\n$\r$\nFeche o que estiver usando esses arquivos e instale de novo."
  StrCpy $CabecalhoFim "A instalação não foi completada: veja os detalhes."
  SetDetailsView show
  SetErrorLevel 4
FunctionEnd

; $R0 the fuellings waiting in the queue beside the program: "0" (or no queue), a number, or
; "?" when it could not be read (it may hold some).
Function un.ContarFila
  StrCpy $R0 "0"
  ${IfNot} ${FileExists} "$INSTDIR\GanvoCBC.fila"
    Return
  ${EndIf}
  StrCpy $R0 "?"
  ${IfNot} ${FileExists} "$INSTDIR\ganvo-fila.exe"
    Return
  ${EndIf}
  nsExec::ExecToStack '"$INSTDIR\ganvo-fila.exe" --arquivo "$INSTDIR\GanvoCBC.fila" contar'
  Pop $0
  Pop $1
  ${If} $0 == 0
    IntOp $R0 $1 + 0
  ${EndIf}
FunctionEnd

; After the program has ended, before anything is removed: the queue goes only when nothing in
; it waits, or the technician says so. Silently /LIMPAR with fuellings waiting removes nothing.
Function un.DecidirFila
  StrCpy $LimparFila $Limpar
  Call un.ContarFila
  ${If} $R0 == "0"
    Return
  ${EndIf}
  ${If} $R0 == "?"
    StrCpy $R3 "Não foi possível contar os abastecimentos da fila local (GanvoCBC.fila): ela pode ter abastecimentos ainda não gravados no banco de dados."
  ${Else}
    StrCpy $R3 "A fila local (GanvoCBC.fila) tem $R0 abastecimento(s) ainda não gravado(s) no banco de dados."
  ${EndIf}
  DetailPrint "$R3"
  ${If} $Limpar != "1"
    DetailPrint "A fila é mantida em $INSTDIR."
    Return
  ${EndIf}
  ${If} ${Silent}
    DetailPrint "/LIMPAR recusado: nada foi removido. Grave esses abastecimentos (abra o Ganvo com o banco de dados acessível) ou desinstale sem /LIMPAR, que mantém a fila."
    SetErrorLevel 5
    Abort
  ${EndIf}
  StrCpy $LimparFila "0"
  MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "$R3$\r$\n$\r$\nA fila fica em $INSTDIR, a menos que você confirme. Remover a fila e perder esses abastecimentos?" IDNO +2
  StrCpy $LimparFila "1"
  ${If} $LimparFila == "1"
    DetailPrint "A fila é removida, confirmado pelo técnico."
  ${Else}
    DetailPrint "A fila é mantida em $INSTDIR."
  ${EndIf}
FunctionEnd

; --- uninstall --------------------------------------------------------------------------

Function un.onInit
  SetRegView 64
  StrCpy $Limpar "0"
  StrCpy $NumFalhas 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LIMPAR" $R1
  ${IfNot} ${Errors}
    StrCpy $Limpar "1"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  Call un.FecharGanvo
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remover também as configurações (config.ini), o log e a fila de abastecimentos?" IDNO +2
    StrCpy $Limpar "1"
  ${EndIf}
  Call un.DecidirFila

  ; Start with Windows only when it is this installation's entry.
  ReadRegStr $0 HKLM "${CHAVE_RUN}" ""
  ${If} $0 == "$INSTDIR\GanvoCBC.exe"
    DeleteRegValue HKLM "${CHAVE_RUN}" ""
  ${EndIf}

  ; Whichever build is there: a file of the other one is simply not found.
  !include "${PACOTE}\arquivos-remover.nsh"
!ifdef PACOTE32
  !include "${PACOTE32}\arquivos-remover.nsh"
!endif
  Call un.RemoverClienteCopiado
  Delete "$INSTDIR\instalacao.log"
  ReadRegDWORD $0 HKLM "${CHAVE_DESINSTALAR}" "Demonstracao"
  ${If} $0 == 1
    Delete "$INSTDIR\COMPANYTEC.DLL"
  ${EndIf}
  ${If} $LimparFila == "1"
    Delete "$INSTDIR\GanvoCBC.fila"
    Delete "$INSTDIR\GanvoCBC.fila-wal"
    Delete "$INSTDIR\GanvoCBC.fila-shm"
    Delete "$INSTDIR\GanvoCBC.fila-journal"
  ${EndIf}
  ${If} $Limpar == "1"
    Delete "$INSTDIR\config.ini"
    Delete "$INSTDIR\config.chave"
    Delete "$INSTDIR\GanvoCBC.log"
    Delete "$INSTDIR\GanvoCBC.*.log"
    Delete "$INSTDIR\config.ini.invalido-*"
    Delete "$INSTDIR\GanvoCBC.precos"
    Delete "$INSTDIR\GanvoCBC.precos-journal"
    Delete "$INSTDIR\GanvoCBC.precos-wal"
    Delete "$INSTDIR\GanvoCBC.precos-shm"
  ${EndIf}
  ; Something stayed: the entry, the shortcuts and uninstall.exe stay too, to try again.
  ${If} $NumFalhas > 0
    StrCpy $1 "O Ganvo não foi removido por completo: não foi possível remover $NumFalhas arquivo(s).$Falhas"
    DetailPrint "A entrada de desinstalação e o uninstall.exe foram mantidos."
    MessageBox MB_OK|MB_ICONSTOP "$1$\r$\n$\r$\nFeche o que estiver usando esses arquivos e desinstale de novo." /SD IDOK
    SetDetailsView show
    SetErrorLevel 4
    Abort
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\Ganvo\Ganvo.lnk"
  Delete "$SMPROGRAMS\Ganvo\Desinstalar o Ganvo.lnk"
  RMDir "$SMPROGRAMS\Ganvo"
  DeleteRegKey HKLM "${CHAVE_DESINSTALAR}"
SectionEnd

; --- the pages' checks, "Testar conexão" and the vendor's library -------------------------
; Every field is checked by ganvo-config itself ("validar", the rules "gravar" applies), run from
; this installer's temporary folder before anything is installed; the silent options go through
; the same checks in .onInit and are refused there with an exit code (3 a setting, 4 /DLL=) and
; a line in %TEMP%\GanvoCBC-instalacao.log, nothing installed.

!define LOG_RECUSA "$TEMP\GanvoCBC-instalacao.log"

; ganvo-config and what it needs, once, in $PLUGINSDIR\verificar.
Function PrepararVerificacao
  InitPluginsDir
  ${If} ${FileExists} "$PLUGINSDIR\verificar\ganvo-config.exe"
    Return
  ${EndIf}
  SetOutPath "$PLUGINSDIR\verificar"
  File "${PACOTE}\ganvo-config.exe"
  File "${PACOTE}\Qt6Core.dll"
  File "${PACOTE}\libgcc_s_seh-1.dll"
  File "${PACOTE}\libstdc++-6.dll"
  File "${PACOTE}\libwinpthread-1.dll"
FunctionEnd

; $R9 a tool's output: its last line break and the "ganvo-config: " or "ganvo-diag: " before it
; go, so that the reason reads as a sentence on a page. The tools write UTF-8 and nsExec reads
; the ANSI code page: the bytes are taken back through it and read as UTF-8.
Function LimparSaida
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w R9, i -1, p 0, i 0, p 0, p 0) i .R7'
  ${If} $R7 > 0
    System::Alloc $R7
    Pop $R6
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, w R9, i -1, p R6, i R7, p 0, p 0) i .R7'
    System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p R6, i -1, w .R9, i ${NSIS_MAX_STRLEN}) i .R7'
    System::Free $R6
  ${EndIf}
  ${Do}
    StrCpy $R8 $R9 1 -1
    ${If} $R8 == "$\r"
    ${OrIf} $R8 == "$\n"
      StrCpy $R9 $R9 -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $R8 $R9 14
  ${If} $R8 == "ganvo-config: "
    StrCpy $R9 $R9 "" 14
  ${EndIf}
  StrCpy $R8 $R9 12
  ${If} $R8 == "ganvo-diag: "
    StrCpy $R9 $R9 "" 12
  ${EndIf}
FunctionEnd

; $2 written as UTF-8 to $PLUGINSDIR\valor.txt, for a tool's standard input; the caller deletes it.
Function GravarValorTemporario
  InitPluginsDir
  FileOpen $3 "$PLUGINSDIR\valor.txt" w
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r2, i -1, p 0, i 0, p 0, p 0) i .r4'
  System::Alloc $4
  Pop $5
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r2, i -1, p r5, i r4, p 0, p 0) i .r4'
  IntOp $4 $4 - 1
  System::Call 'kernel32::WriteFile(p r3, p r5, i r4, *i .r6, p 0) i .r7'
  System::Call 'kernel32::RtlSecureZeroMemory(p r5, i r4)'
  System::Free $5
  FileClose $3
FunctionEnd

; $1 key, $2 value: $R9 "" when ganvo-config would write it, else why not (in its words). A
; secret goes on standard input, never on a command line. A quotation mark would change the
; command line the value goes on: refused here. A checker that could not run leaves the check
; to the writing, which reports its failure.
Function ValidarCampo
  StrCpy $R9 ""
  Push $0
  Push $R8
  Push $R7
  Push $R6
  StrLen $R7 $2
  ${ForEach} $R8 0 $R7 + 1
    StrCpy $0 $2 1 $R8
    ${If} $0 == '"'
      StrCpy $R9 "$1 não pode conter aspas ($\")."
      Goto fim
    ${EndIf}
  ${Next}
  Call PrepararVerificacao
  ${If} $1 == "DataBaseSenha"
  ${OrIf} $1 == "SenhaBanco"
    Call GravarValorTemporario
    nsExec::ExecToStack '"$SYSDIR\cmd.exe" /d /c ""$PLUGINSDIR\verificar\ganvo-config.exe" validar $1 < "$PLUGINSDIR\valor.txt""'
    Pop $0
    Pop $R9
    Delete "$PLUGINSDIR\valor.txt"
  ${Else}
    nsExec::ExecToStack '"$PLUGINSDIR\verificar\ganvo-config.exe" validar -- $1 "$2"'
    Pop $0
    Pop $R9
  ${EndIf}
  ${If} $0 == 1
  ${OrIf} $0 == 2
    Call LimparSaida
    ${If} $R9 == ""
      StrCpy $R9 "$1: valor não aceito."
    ${EndIf}
  ${Else}
    StrCpy $R9 ""
  ${EndIf}
fim:
  Pop $R6
  Pop $R7
  Pop $R8
  Pop $0
FunctionEnd

; $1 the line: into %TEMP%\GanvoCBC-instalacao.log, then the installer ends with code $2.
Function RecusarOpcao
  FileOpen $R8 "${LOG_RECUSA}" a
  FileSeek $R8 0 END
  FileWrite $R8 "$1$\r$\n"
  FileClose $R8
  MessageBox MB_OK|MB_ICONSTOP "$1" /SD IDOK
  SetErrorLevel $2
  Quit
FunctionEnd

!macro VERIFICAR_OPCAO OPCAO CHAVE VALOR
  StrCpy $1 "${CHAVE}"
  StrCpy $2 "${VALOR}"
  Call ValidarCampo
  ${If} $R9 != ""
    StrCpy $1 "Instalação recusada, nada foi instalado: ${OPCAO}${VALOR}: $R9"
    StrCpy $2 6
    Call RecusarOpcao
  ${EndIf}
!macroend

; The command line's settings and /DLL=, before anything is installed (called by .onInit). With
; the pages shown, they only fill them, and each page checks what it finally holds.
Function VerificarOpcoes
  ${IfNot} ${Silent}
    Return
  ${EndIf}
  ${If} $OpcaoIP != ""
    !insertmacro VERIFICAR_OPCAO "/IP=" "IPConcentrador" "$Endereco"
  ${EndIf}
  ${If} $OpcaoSerial != ""
    !insertmacro VERIFICAR_OPCAO "/SERIAL=" "PortaCOM" "$PortaCOM"
  ${EndIf}
  ${If} $OpcaoUsuario != ""
    !insertmacro VERIFICAR_OPCAO "/USUARIO=" "UsuarioBanco" "$Usuario"
  ${EndIf}
  ${If} $DllEscolhida != ""
    Call VerificarDllEscolhida
    ${If} $R9 != ""
      StrCpy $1 "Instalação recusada, nada foi instalado: /DLL=$DllEscolhida: $R9"
      StrCpy $2 7
      Call RecusarOpcao
    ${EndIf}
  ${EndIf}
FunctionEnd

; The build that must be installed whatever the DLL says ("" when the DLL may decide): /ARQ=, or
; the only one this installer has.
Function ArquiteturaFixa
!ifdef PACOTE32
  StrCpy $R7 $ArqPedida
!else
  StrCpy $R7 "64"
!endif
FunctionEnd

; $DllEscolhida: $R9 "" when it can be installed, else why not.
Function VerificarDllEscolhida
  StrCpy $R9 ""
  Push $DllEscolhida
  Call ArquiteturaDaDll
  Pop $R6
  Call ArquiteturaFixa
  ${If} $R6 == ""
    StrCpy $R9 "o arquivo $DllEscolhida não existe."
  ${ElseIf} $R6 == "?"
    StrCpy $R9 "$DllEscolhida não é uma biblioteca de 32 nem de 64 bits (cabeçalho PE)."
  ${ElseIf} $R7 != ""
  ${AndIf} $R6 != $R7
    StrCpy $R9 "A COMPANYTEC.DLL escolhida é de $R6 bits, e o Ganvo que será instalado é de $R7 bits: um programa só carrega bibliotecas da sua própria arquitetura. Escolha a COMPANYTEC.DLL de $R7 bits do kit do fabricante."
  ${EndIf}
FunctionEnd

; The COMPANYTEC.DLL the build is chosen by: the one picked, or the one in the folder.
Function DllParaArquitetura
  ${If} $DllEscolhida != ""
    Push $DllEscolhida
  ${Else}
    Push "$INSTDIR\COMPANYTEC.DLL"
  ${EndIf}
FunctionEnd

Function PaginaBiblioteca
  ${If} ${SectionIsSelected} ${SecDemo}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Biblioteca do concentrador" "A COMPANYTEC.DLL do fabricante do concentrador."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "O Ganvo fala com o concentrador pela COMPANYTEC.DLL do kit do fabricante, que não vem com este instalador. Ela é copiada para a pasta do programa e deve ser da mesma arquitetura (32 ou 64 bits) que o Ganvo instalado."
  Pop $0
  Push "$INSTDIR\COMPANYTEC.DLL"
  Call ArquiteturaDaDll
  Pop $R1
  ${If} $R1 == ""
    StrCpy $R2 "Manter a que está na pasta do programa (não há nenhuma em $INSTDIR)"
  ${ElseIf} $R1 == "?"
    StrCpy $R2 "&Manter a que está na pasta do programa (não é de 32 nem de 64 bits)"
  ${Else}
    StrCpy $R2 "&Manter a que está na pasta do programa (de $R1 bits)"
  ${EndIf}
  ${NSD_CreateRadioButton} 0 28u 100% 12u "$R2"
  Pop $CtlDllPasta
  ${NSD_CreateRadioButton} 0 44u 100% 12u "&Usar este arquivo:"
  Pop $CtlDllArquivo
  ${NSD_CreateText} 12u 58u 200u 12u "$DllEscolhida"
  Pop $CtlDllCaminho
  ${NSD_CreateButton} 216u 57u 60u 14u "Pro&curar..."
  Pop $0
  ${NSD_OnClick} $0 ProcurarDll
  ${NSD_CreateRadioButton} 0 76u 100% 12u "&Instalar sem ela por enquanto (o Ganvo não abrirá até que seja copiada)"
  Pop $CtlDllNenhuma
  ${NSD_CreateLabel} 0 94u 100% 30u ""
  Pop $CtlDllResultado
  ${If} $R1 == ""
    EnableWindow $CtlDllPasta 0
  ${EndIf}
  ${If} $DllEscolhida != ""
    ${NSD_Check} $CtlDllArquivo
  ${ElseIf} $R1 != ""
    ${NSD_Check} $CtlDllPasta
  ${Else}
    ${NSD_Check} $CtlDllArquivo
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ProcurarDll
  Pop $0
  ${NSD_GetText} $CtlDllCaminho $R1
  nsDialogs::SelectFileDialog open "$R1" "COMPANYTEC.DLL|COMPANYTEC.DLL|Bibliotecas (*.dll)|*.dll"
  Pop $R1
  ${If} $R1 != ""
    ${NSD_SetText} $CtlDllCaminho $R1
    ${NSD_Check} $CtlDllArquivo
    ${NSD_Uncheck} $CtlDllPasta
    ${NSD_Uncheck} $CtlDllNenhuma
  ${EndIf}
FunctionEnd

Function PaginaBibliotecaSair
  StrCpy $DllEscolhida ""
  StrCpy $SemDll "0"
  ; The library chosen here decides the build (unless /ARQ= did), as one in the folder would.
  StrCpy $Arquitetura ""
  ${NSD_SetText} $CtlDllResultado ""
  ${NSD_GetState} $CtlDllNenhuma $R1
  ${If} $R1 == ${BST_CHECKED}
    StrCpy $SemDll "1"
    Return
  ${EndIf}
  ${NSD_GetState} $CtlDllPasta $R1
  ${If} $R1 == ${BST_CHECKED}
    Push "$INSTDIR\COMPANYTEC.DLL"
    Call ArquiteturaDaDll
    Pop $R6
    Call ArquiteturaFixa
    ${If} $R7 != ""
    ${AndIf} $R6 != $R7
    ${AndIf} $R6 != "?"
      ${NSD_SetText} $CtlDllResultado "A COMPANYTEC.DLL da pasta do programa é de $R6 bits, e o Ganvo que será instalado é de $R7 bits: um programa só carrega bibliotecas da sua própria arquitetura. Escolha a COMPANYTEC.DLL de $R7 bits do kit do fabricante."
      Abort
    ${EndIf}
    StrCpy $Arquitetura ""
    Return
  ${EndIf}
  ${NSD_GetText} $CtlDllCaminho $DllEscolhida
  ${If} $DllEscolhida == ""
    ${NSD_SetText} $CtlDllResultado "Escolha o arquivo COMPANYTEC.DLL do kit do fabricante, ou uma das outras opções."
    Abort
  ${EndIf}
  Call VerificarDllEscolhida
  ${If} $R9 != ""
    ${NSD_SetText} $CtlDllResultado "$R9"
    StrCpy $DllEscolhida ""
    Abort
  ${EndIf}
FunctionEnd

; What "Testar conexão" runs: ganvo-diag of the build to be installed with what it needs, and the
; COMPANYTEC.DLL it would load, in $PLUGINSDIR\diag. $R9 "" when ready, else why not.
Function PrepararDiag
  StrCpy $R9 ""
  ${If} $Arquitetura == ""
    Call DefinirArquitetura
  ${EndIf}
  ${If} $Arquitetura == ""
    StrCpy $Arquitetura "64"
    StrCpy $ArqMotivo "sem COMPANYTEC.DLL na pasta e sem /ARQ=, o padrão"
  ${EndIf}
  InitPluginsDir
  RMDir /r "$PLUGINSDIR\diag"
  SetOutPath "$PLUGINSDIR\diag"
!ifdef PACOTE32
  ${If} $Arquitetura == "32"
    File "${PACOTE32}\ganvo-diag.exe"
    File "${PACOTE32}\Qt6Core.dll"
    File "${PACOTE32}\Qt6Network.dll"
    File "${PACOTE32}\Qt6Sql.dll"
    File "${PACOTE32}\libgcc_s_dw2-1.dll"
    File "${PACOTE32}\libstdc++-6.dll"
    File "${PACOTE32}\libwinpthread-1.dll"
    SetOutPath "$PLUGINSDIR\diag\sqldrivers"
    File "${PACOTE32}\sqldrivers\qsqlibase.dll"
    Goto biblioteca
  ${EndIf}
!endif
  File "${PACOTE}\ganvo-diag.exe"
  File "${PACOTE}\Qt6Core.dll"
  File "${PACOTE}\Qt6Network.dll"
  File "${PACOTE}\Qt6Sql.dll"
  File "${PACOTE}\libgcc_s_seh-1.dll"
  File "${PACOTE}\libstdc++-6.dll"
  File "${PACOTE}\libwinpthread-1.dll"
  SetOutPath "$PLUGINSDIR\diag\sqldrivers"
  File "${PACOTE}\sqldrivers\qsqlibase.dll"
!ifdef PACOTE32
biblioteca:
!endif
  SetOutPath "$PLUGINSDIR\diag"
  ${If} ${SectionIsSelected} ${SecDemo}
    Call InstalarDemo
  ${ElseIf} $DllEscolhida != ""
    CopyFiles /SILENT "$DllEscolhida" "$PLUGINSDIR\diag\COMPANYTEC.DLL"
  ${ElseIf} $SemDll != "1"
  ${AndIf} ${FileExists} "$INSTDIR\COMPANYTEC.DLL"
    CopyFiles /SILENT "$INSTDIR\COMPANYTEC.DLL" "$PLUGINSDIR\diag\COMPANYTEC.DLL"
  ${EndIf}
  Push "$PLUGINSDIR\diag\COMPANYTEC.DLL"
  Call ArquiteturaDaDll
  Pop $R6
  ${If} $R6 == ""
    StrCpy $R9 "Sem a COMPANYTEC.DLL (página Biblioteca do concentrador) não há como testar o concentrador."
  ${ElseIf} $R6 != $Arquitetura
    StrCpy $R9 "A COMPANYTEC.DLL não é de $Arquitetura bits, como o Ganvo que será instalado: não há como testar o concentrador com ela."
  ${EndIf}
FunctionEnd

Function TestarConcentrador
  Pop $0
  Call LerPaginaConcentrador
  ${NSD_SetText} $CtlResultado "Testando a conexão com o concentrador..."
  ${If} $ModoSerial == "1"
    StrCpy $1 "PortaCOM"
    StrCpy $2 $PortaCOM
    StrCpy $R5 "--serial $PortaCOM"
  ${Else}
    StrCpy $1 "IPConcentrador"
    StrCpy $2 $Endereco
    StrCpy $R5 "--rede $Endereco"
  ${EndIf}
  Call ValidarCampo
  ${If} $R9 == ""
    Call PrepararDiag
  ${EndIf}
  ${If} $R9 != ""
    ${NSD_SetText} $CtlResultado "$R9"
    Return
  ${EndIf}
  nsExec::ExecToStack '"$PLUGINSDIR\diag\ganvo-diag.exe" $R5 conectar'
  Pop $0
  Pop $R9
  Call LimparSaida
  ${If} $0 == 0
    StrCpy $R9 "Conectado: o concentrador respondeu."
  ${ElseIf} $0 == 1
    StrCpy $R9 "O concentrador não respondeu: $R9. Confira o endereço ou a porta, os cabos e se ele está ligado."
  ${Else}
    StrCpy $R9 "Não foi possível testar ($0): $R9"
  ${EndIf}
  ${NSD_SetText} $CtlResultado "$R9"
FunctionEnd

Function TestarBanco
  Pop $0
  ${NSD_GetText} $Ctl1 $Usuario
  ${NSD_GetText} $Ctl2 $Senha
  ${NSD_SetText} $CtlResultado "Abrindo o banco de dados..."
  StrCpy $1 "UsuarioBanco"
  StrCpy $2 $Usuario
  Call ValidarCampo
  ${If} $R9 == ""
    Call PrepararDiag
    ; The database needs no COMPANYTEC.DLL (ganvo-diag takes it only for the concentrator's
    ; commands): a missing or unfit one is no reason to refuse this test, the stand-in fills in.
    ${If} $R9 != ""
      SetOutPath "$PLUGINSDIR\diag"
      Delete "$PLUGINSDIR\diag\COMPANYTEC.DLL"
      Call InstalarDemo
      StrCpy $R9 ""
    ${EndIf}
  ${EndIf}
  ${If} $R9 != ""
    ${NSD_SetText} $CtlResultado "$R9"
    Return
  ${EndIf}
  ; The station's Firebird client, where the program will find it: beside it, or in the Firebird
  ; installation the registry names (then copied there at installation).
  ReadEnvStr $R4 "PATH"
  StrCpy $PastaCliente ""
  ReadRegStr $R3 HKLM "${CHAVE_FIREBIRD}" "DefaultInstance"
  Call PastaClienteDaInstancia
  System::Call 'kernel32::SetEnvironmentVariable(w "PATH", w "$INSTDIR;$PastaCliente;$R4")'
  ; No user: the program's own default (sysdba).
  StrCpy $R5 ""
  ${If} $Usuario != ""
    StrCpy $R5 '--usuario "$Usuario"'
  ${EndIf}
  StrCpy $2 $Senha
  Call GravarValorTemporario
  nsExec::ExecToStack '"$SYSDIR\cmd.exe" /d /c ""$PLUGINSDIR\diag\ganvo-diag.exe" banco $R5 < "$PLUGINSDIR\valor.txt""'
  Pop $0
  Pop $R9
  Delete "$PLUGINSDIR\valor.txt"
  System::Call 'kernel32::SetEnvironmentVariable(w "PATH", w "$R4")'
  Call LimparSaida
  ${If} $0 == 0
    StrCpy $R9 "Conectado: $R9"
  ${ElseIf} $0 == 1
    StrCpy $R9 "Falhou: $R9"
  ${Else}
    StrCpy $R9 "Não foi possível testar ($0): $R9"
  ${EndIf}
  ${NSD_SetText} $CtlResultado "$R9"
FunctionEnd

; Last: the vendor's library beside the program, and what the finish page must say.
Section "-Biblioteca do concentrador"
  FileOpen $Notas "$INSTDIR\instalacao.log" a
  FileSeek $Notas 0 END
  ${If} $DllEscolhida != ""
  ${AndIfNot} ${SectionIsSelected} ${SecDemo}
    ClearErrors
    CopyFiles /SILENT /FILESONLY "$DllEscolhida" "$INSTDIR\COMPANYTEC.DLL"
    ${If} ${Errors}
      StrCpy $1 "Erro ao copiar $DllEscolhida para $INSTDIR\COMPANYTEC.DLL."
    ${Else}
      StrCpy $1 "COMPANYTEC.DLL: copiada de $DllEscolhida."
      ; Installed from the vendor's kit: never the stand-in an earlier demonstration left.
      DeleteRegValue HKLM "${CHAVE_DESINSTALAR}" "Demonstracao"
    ${EndIf}
    Call Anotar
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\COMPANYTEC.DLL"
    StrCpy $1 "Atenção: a COMPANYTEC.DLL do fabricante do concentrador não foi instalada; o Ganvo não abrirá sem ela. Copie-a do kit do fabricante para $INSTDIR."
    Call Anotar
    Call AcrescentarAoFim
  ${EndIf}
  ${If} $FalhasConfig != ""
    StrCpy $1 "Atenção: não foi possível gravar em config.ini:$FalhasConfig. Grave-as com ganvo-config."
    Call Anotar
    Call AcrescentarAoFim
  ${EndIf}
  FileClose $Notas
SectionEnd

; $1 one more paragraph on the finish page.
Function AcrescentarAoFim
  ${If} $TextoFim == "$(MUI_TEXT_FINISH_INFO_TEXT)"
    StrCpy $TextoFim "O $(^NameDA) foi instalado no seu computador."
  ${EndIf}
  StrCpy $TextoFim "$TextoFim$\r$\n$\r$\n$1"
FunctionEnd

; $1 key, $2 a page's value: on refusal, the reason in a box and the page stays.
Function ValidarNaPagina
  Call ValidarCampo
  ${If} $R9 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$R9"
    Abort
  ${EndIf}
FunctionEnd

; The "Concentrador" page's own additions: the record pointer, and "Testar conexão".
Function CriarOpcoesConcentrador
  ${NSD_CreateCheckBox} 0 80u 100% 12u "&Mover ponteiro para próximo registro"
  Pop $CtlMover
  ${If} $MoverPonteiro == "1"
    ${NSD_Check} $CtlMover
  ${EndIf}
  ${NSD_CreateLabel} 12u 92u 100% 18u "Marcado, o Ganvo manda o concentrador passar ao registro seguinte depois de guardar cada abastecimento lido; deixe desmarcado se outro programa da estação já faz isso."
  Pop $0
  ${NSD_CreateButton} 0 114u 70u 14u "&Testar conexão"
  Pop $0
  ${NSD_OnClick} $0 TestarConcentrador
  ${NSD_CreateLabel} 76u 112u 224u 28u ""
  Pop $CtlResultado
FunctionEnd

Function ValidarPaginaConcentrador
  ${If} $ModoSerial == "1"
    StrCpy $1 "PortaCOM"
    StrCpy $2 $PortaCOM
  ${Else}
    StrCpy $1 "IPConcentrador"
    StrCpy $2 $Endereco
  ${EndIf}
  Call ValidarNaPagina
FunctionEnd

Function CriarTesteBanco
  ${NSD_CreateLabel} 0 64u 100% 12u "O banco de dados é o que o KZM.INI do sistema de gestão indica."
  Pop $0
  ${NSD_CreateButton} 0 80u 70u 14u "&Testar conexão"
  Pop $0
  ${NSD_OnClick} $0 TestarBanco
  ${NSD_CreateLabel} 0 98u 100% 40u ""
  Pop $CtlResultado
FunctionEnd

Function CriarExplicacaoDataBase
  ${NSD_CreateLabel} 0 60u 100% 48u "A data base é a data de referência do técnico: a senha do dia, que destrava as configurações do programa, é calculada a partir dela e da data de hoje. Use a data combinada com o suporte (por exemplo a da instalação) e guarde-a: sem ela não há como saber a senha do dia."
  Pop $0
FunctionEnd

; "Executar o Ganvo agora" starts unchecked when the program cannot start: no COMPANYTEC.DLL.
Function MostrarFim
  ${IfNot} ${FileExists} "$INSTDIR\COMPANYTEC.DLL"
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd
