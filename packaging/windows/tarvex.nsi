; The Windows installer of Tarvex, made by makensis from packaging/windows/CMakeLists.txt
; (scripts/build-windows builds it). Each program gets its own folder with its settings
; folder; the collector's folder also holds the day store's folder and the SQLite ODBC
; driver, which is registered with the system's ODBC here. The component "Collector
; service" registers collector-service.exe as the service Tarvex, started at boot and at
; once. Quiet with /S; /SERVICE=1 chooses the service there (/SERVICE=0 leaves it out, the
; default). The component "Day page" turns on the service's web page of the day (PAGE_PORT
; in the collector's settings, 8080 unless /PAGE_PORT=N chooses the port and the component).
; Defines given by the build: OUTFILE, VERSION, ODBC_DRIVER and ODBC_DRIVER_FILE (the
; driver's name and file, as the collector looks for them on Windows), COLLECTOR_ICON,
; EXPORT_ARGUMENTS (the export entry's arguments), and for each program that was built its
; file: COLLECTOR_EXE, SERVICE_EXE, EXPORT_EXE, ODBC_DLL, TERMINAL_EXE.
; A 64-bit installer for the 64-bit programs (and a Windows without its 32-bit part).
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Tarvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ODBCINST_KEY "SOFTWARE\ODBC\ODBCINST.INI"
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${PRODUCT}"
; Local users (BUILTIN\Users) may write the programs' own folders beside the programs.
!define USERS_SID "*S-1-5-32-545"
!define EXPORT_LINK "Export today's workbook.lnk"
; The folders the programs write beside themselves; the uninstaller keeps what they hold.
!define COLLECTOR_SETTINGS "collector\settings"
!define COLLECTOR_DATA "collector\Tarvex_Data"
!define TERMINAL_SETTINGS "terminal\settings"

; The collector's service, and the service manager's codes used here.
!define SERVICE "Tarvex"
!define SERVICE_DISPLAY "Tarvex collector"
; No apostrophe: the text goes into a quoted System call.
!define SERVICE_DESCRIPTION "Stores the lines that the terminals send over the network, in the table of the day."
!define SC_MANAGER_ALL_ACCESS 0xF003F
!define SERVICE_ALL_ACCESS 0xF01FF
!define SERVICE_WIN32_OWN_PROCESS 0x10
!define SERVICE_AUTO_START 2
!define SERVICE_ERROR_NORMAL 1
!define SERVICE_CONFIG_DESCRIPTION 1
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SERVICE_START_PENDING 2
!define SERVICE_STOP_PENDING 3
!define SERVICE_RUNNING 4
!define ERROR_SERVICE_EXISTS 1073
; A stopped collector-service ends within 25 s; a start reports RUNNING once it listens.
; Both waits are bounded, in steps of 500 ms.
!define SERVICE_WAIT_SECONDS 35
!define /math SERVICE_WAIT_STEPS ${SERVICE_WAIT_SECONDS} * 2
; The installer's exit code when the programs were installed but the service does not run
; (0 installed, 1 cancelled, 2 aborted are the installer's own).
!define SERVICE_NOT_RUNNING 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A new version goes where the last one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

Var ServiceBefore  ; what StopService found before the files were written
Var PagePort       ; the day page's port that the component "Day page" writes

!define MUI_ICON "${COLLECTOR_ICON}"
!define MUI_UNICON "${COLLECTOR_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!ifdef COLLECTOR_EXE
  !define MUI_FINISHPAGE_RUN "$INSTDIR\collector\collector.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Start the collector"
!ifdef SERVICE_EXE
  !define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!endif
!endif
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} will be removed from $INSTDIR, and a service ${SERVICE} stopped and removed. The settings and the collected rows stay: $INSTDIR\${COLLECTOR_SETTINGS} and $INSTDIR\${COLLECTOR_DATA}."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} has been removed"
!define MUI_FINISHPAGE_TEXT "The programs are gone. The settings and the collected rows stay where they were:$\r$\n$\r$\n$INSTDIR\${COLLECTOR_SETTINGS}$\r$\n$INSTDIR\${COLLECTOR_DATA}$\r$\n$INSTDIR\${TERMINAL_SETTINGS}$\r$\n$\r$\nA new installation into the same folder finds them again."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; A folder the program writes beside itself, writable by the local users.
!macro WritableFolder path
  CreateDirectory "${path}"
  nsExec::Exec 'icacls "${path}" /grant ${USERS_SID}:(OI)(CI)M'
  Pop $0
!macroend

; Stops the service Tarvex when it runs, whoever registered it, and waits (bounded) until
; it has stopped. $R0: "none" (no such service), "stopped" (it was not running), "was
; running" (it ran and has stopped now), "running" (it did not stop in time). Uses $R1-$R6.
!macro StopServiceFunction UN
Function ${UN}StopService
  StrCpy $R0 "none"
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_ALL_ACCESS}) p.R1'
  ${If} $R1 P= 0
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p R1, w "${SERVICE}", i ${SERVICE_ALL_ACCESS}) p.R2'
  ${If} $R2 P<> 0
    StrCpy $R0 "stopped"
    System::Call '*(i, i, i, i, i, i, i) p.R3'  ; SERVICE_STATUS
    ${For} $R5 0 ${SERVICE_WAIT_STEPS}
      System::Call 'advapi32::QueryServiceStatus(p R2, p R3) i.R6'
      System::Call '*$R3(i, i .R4)'
      ${If} $R6 = 0
        StrCpy $R4 0  ; unknown: not stopped
        ${Break}
      ${EndIf}
      ${If} $R4 = ${SERVICE_STOPPED}
        ${Break}
      ${EndIf}
      StrCpy $R0 "was running"
      ; A stop sent while it starts is refused: it is sent again on the next step.
      ${If} $R4 <> ${SERVICE_STOP_PENDING}
        System::Call 'advapi32::ControlService(p R2, i ${SERVICE_CONTROL_STOP}, p R3) i.R6'
      ${EndIf}
      Sleep 500
    ${Next}
    ${If} $R4 <> ${SERVICE_STOPPED}
      StrCpy $R0 "running"
    ${EndIf}
    System::Free $R3
    System::Call 'advapi32::CloseServiceHandle(p R2)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p R1)'
FunctionEnd
!macroend
!insertmacro StopServiceFunction ""
!insertmacro StopServiceFunction "un."

; The files can be written only once the service no longer runs them.
!macro StopServiceOrAbort UN
  Call ${UN}StopService
  ${If} $R0 == "running"
    MessageBox MB_ICONSTOP "The service ${SERVICE} did not stop within ${SERVICE_WAIT_SECONDS} seconds. Stop it (sc stop ${SERVICE}) and run this again." /SD IDOK
    Abort "The service ${SERVICE} did not stop."
  ${EndIf}
!macroend

Section "Programs" SecPrograms
  SectionIn RO
  SetShellVarContext all
  !insertmacro StopServiceOrAbort ""
  StrCpy $ServiceBefore $R0
!ifdef COLLECTOR_EXE
  SetOutPath "$INSTDIR\collector"
  File "${COLLECTOR_EXE}"
!ifdef SERVICE_EXE
  File "${SERVICE_EXE}"
  ; The source of the collector's entries in the Application event log; the messages are
  ; in the service's own file.
  WriteRegExpandStr HKLM "${EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\collector\collector-service.exe"
  WriteRegDWORD HKLM "${EVENTLOG_KEY}" "TypesSupported" 7
!endif
!ifdef EXPORT_EXE
  File "${EXPORT_EXE}"
!endif
!ifdef ODBC_DLL
  File "${ODBC_DLL}"
  ; The driver and its setup routine (ConfigDSN) are the one DLL.
  WriteRegStr HKLM "${ODBCINST_KEY}\ODBC Drivers" "${ODBC_DRIVER}" "Installed"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "Driver" "$INSTDIR\collector\${ODBC_DRIVER_FILE}"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "Setup" "$INSTDIR\collector\${ODBC_DRIVER_FILE}"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "APILevel" "2"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "ConnectFunctions" "YYN"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "DriverODBCVer" "03.00"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "FileUsage" "0"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "SQLLevel" "1"
  WriteRegDWORD HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "UsageCount" 1
!endif
  !insertmacro WritableFolder "$INSTDIR\${COLLECTOR_SETTINGS}"
  !insertmacro WritableFolder "$INSTDIR\${COLLECTOR_DATA}"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Collector.lnk" "$INSTDIR\collector\collector.exe" \
                 "" "$INSTDIR\collector\collector.exe" 0
!ifdef EXPORT_EXE
  ; Today's workbook into the user's Documents, that folder shown afterwards.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${EXPORT_LINK}" "$INSTDIR\collector\tarvex-export.exe" \
                 "${EXPORT_ARGUMENTS}" "$INSTDIR\collector\collector.exe" 0 SW_SHOWMINIMIZED
!endif
!endif
!ifdef TERMINAL_EXE
  SetOutPath "$INSTDIR\terminal"
  File "${TERMINAL_EXE}"
  !insertmacro WritableFolder "$INSTDIR\${TERMINAL_SETTINGS}"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Terminal.lnk" "$INSTDIR\terminal\terminal.exe" \
                 "" "$INSTDIR\terminal\terminal.exe" 0
!endif

  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
!ifdef COLLECTOR_EXE
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\collector\collector.exe,0"
!else
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
!endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the uninstaller removes, in KB: the programs, not the rows that stay.
  SectionGetSize ${SecPrograms} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!ifdef SERVICE_EXE
; Registers the service Tarvex on this installation's collector-service.exe, started at
; boot, or sets an existing one so. 1 in $R0 when done, else 0 with the system's code in $R1.
Function RegisterService
  StrCpy $R0 0
  StrCpy $R1 0
  StrCpy $R2 '"$INSTDIR\collector\collector-service.exe" --service'
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_ALL_ACCESS}) p.R3 ?e'
  Pop $R1
  ${If} $R3 P= 0
    Return
  ${EndIf}
  System::Call 'advapi32::CreateServiceW(p R3, w "${SERVICE}", w "${SERVICE_DISPLAY}", \
      i ${SERVICE_ALL_ACCESS}, i ${SERVICE_WIN32_OWN_PROCESS}, i ${SERVICE_AUTO_START}, \
      i ${SERVICE_ERROR_NORMAL}, w R2, p 0, p 0, p 0, p 0, p 0) p.R4 ?e'
  Pop $R1
  ${If} $R4 P= 0
  ${AndIf} $R1 = ${ERROR_SERVICE_EXISTS}
    System::Call 'advapi32::OpenServiceW(p R3, w "${SERVICE}", i ${SERVICE_ALL_ACCESS}) p.R4'
    ${If} $R4 P<> 0
      System::Call 'advapi32::ChangeServiceConfigW(p R4, i ${SERVICE_WIN32_OWN_PROCESS}, \
          i ${SERVICE_AUTO_START}, i ${SERVICE_ERROR_NORMAL}, w R2, p 0, p 0, p 0, p 0, p 0, \
          w "${SERVICE_DISPLAY}") i.R5 ?e'
      Pop $R1
      ${If} $R5 = 0
        System::Call 'advapi32::CloseServiceHandle(p R4)'
        StrCpy $R4 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $R4 P<> 0
    System::Call '*(&w256 "${SERVICE_DESCRIPTION}") p.R5'
    System::Call '*(p R5) p.R6'  ; SERVICE_DESCRIPTIONW
    System::Call 'advapi32::ChangeServiceConfig2W(p R4, i ${SERVICE_CONFIG_DESCRIPTION}, p R6)'
    System::Free $R6
    System::Free $R5
    System::Call 'advapi32::CloseServiceHandle(p R4)'
    StrCpy $R0 1
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p R3)'
FunctionEnd

; Starts the service Tarvex and waits (bounded) while it starts. $R0: "running", or
; "stopped" with the service's own exit code in $R1 (its settings or port, see README).
Function StartService
  StrCpy $R0 "stopped"
  StrCpy $R1 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_ALL_ACCESS}) p.R2'
  ${If} $R2 P= 0
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p R2, w "${SERVICE}", i ${SERVICE_ALL_ACCESS}) p.R3'
  ${If} $R3 P<> 0
    System::Call 'advapi32::StartServiceW(p R3, i 0, p 0)'
    System::Call '*(i, i, i, i, i, i, i) p.R4'  ; SERVICE_STATUS
    ${For} $R5 0 ${SERVICE_WAIT_STEPS}
      System::Call 'advapi32::QueryServiceStatus(p R3, p R4) i.R6'
      System::Call '*$R4(i, i .R6, i, i, i .R1)'
      ${If} $R6 <> ${SERVICE_START_PENDING}
        ${Break}
      ${EndIf}
      Sleep 500
    ${Next}
    ${If} $R6 = ${SERVICE_RUNNING}
      StrCpy $R0 "running"
    ${EndIf}
    System::Free $R4
    System::Call 'advapi32::CloseServiceHandle(p R3)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p R2)'
FunctionEnd

Section /o "Collector service (Tarvex, starts at boot)" SecService
  Call RegisterService
  ${If} $R0 <> 1
    SetErrorLevel ${SERVICE_NOT_RUNNING}
    MessageBox MB_ICONEXCLAMATION "The service ${SERVICE} could not be registered (system code $R1)." /SD IDOK
  ${Else}
    DetailPrint "Registered the service ${SERVICE}: $\"$INSTDIR\collector\collector-service.exe$\" --service"
  ${EndIf}
SectionEnd

; $R1 "yes" when the settings file $R0 holds a PAGE_PORT line, else "no".
Function HasPagePort
  StrCpy $R1 "no"
  ClearErrors
  FileOpen $R2 $R0 r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $R2 $R3
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      StrCpy $R4 $R3 10
      ${If} $R4 == "PAGE_PORT="
        StrCpy $R1 "yes"
        ${ExitDo}
      ${EndIf}
    ${Loop}
    FileClose $R2
  ${EndIf}
FunctionEnd

; The day page: PAGE_PORT in the collector's settings (read when present, never written by
; the programs), so the service serves its page on this machine (127.0.0.1) only; a
; PAGE_PORT already there is kept. Before the service starts, which reads it then.
Section /o "Day page (the service's web page of the day, on this machine)" SecPage
  StrCpy $R0 "$INSTDIR\${COLLECTOR_SETTINGS}\Tarvex_Data.$$$$$$"
  Call HasPagePort
  ${If} $R1 == "no"
    ClearErrors
    FileOpen $R2 $R0 a
    FileSeek $R2 0 END
    FileWrite $R2 "PAGE_PORT=$PagePort$\r$\n"
    FileClose $R2
    DetailPrint "The day page: PAGE_PORT=$PagePort in $R0 (http://127.0.0.1:$PagePort/)"
  ${Else}
    DetailPrint "The day page: $R0 names PAGE_PORT already; kept as it is"
  ${EndIf}
SectionEnd

; The chosen service starts now, and one that ran before the files were replaced runs again.
; One that does not run ends the installer with SERVICE_NOT_RUNNING (the programs stay).
Section "-Start the service"
  ${If} ${SectionIsSelected} ${SecService}
  ${OrIf} $ServiceBefore == "was running"
    Call StartService
    ${If} $R0 == "running"
      DetailPrint "The service ${SERVICE} runs."
    ${Else}
      SetErrorLevel ${SERVICE_NOT_RUNNING}
      MessageBox MB_ICONEXCLAMATION "The service ${SERVICE} did not start (its exit code $R1; see sc query ${SERVICE})." /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd
!endif

Function .onInit
  SetRegView 64
!ifdef SERVICE_EXE
  ; /SERVICE=1 chooses the service, /SERVICE=0 leaves it out (for /S).
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SERVICE=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      !insertmacro SelectSection ${SecService}
    ${ElseIf} $R1 == "0"
      !insertmacro UnselectSection ${SecService}
    ${Else}
      MessageBox MB_ICONSTOP "/SERVICE= takes 1 or 0, not $\"$R1$\"." /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
  ; /PAGE_PORT=N (1 to 65535) chooses the day page on port N.
  StrCpy $PagePort 8080
  ClearErrors
  ${GetOptions} $R0 "/PAGE_PORT=" $R1
  ${IfNot} ${Errors}
    IntOp $R2 $R1 + 0
    ${If} "$R2" != "$R1"
    ${OrIf} $R2 < 1
    ${OrIf} $R2 > 65535
      MessageBox MB_ICONSTOP "/PAGE_PORT= takes a port from 1 to 65535, not $\"$R1$\"." /SD IDOK
      Abort
    ${EndIf}
    StrCpy $PagePort $R2
    !insertmacro SelectSection ${SecPage}
  ${EndIf}
!endif
FunctionEnd

!ifdef COLLECTOR_EXE & SERVICE_EXE
; The collector's window and the service would take the same port: with the service
; chosen the finish page does not offer the window.
Function FinishShow
  ${If} ${SectionIsSelected} ${SecService}
    ${NSD_Uncheck} $mui.FinishPage.Run
    EnableWindow $mui.FinishPage.Run 0
    SendMessage $mui.FinishPage.Run ${WM_SETTEXT} 0 "STR:The collector runs as the service ${SERVICE}"
  ${EndIf}
FunctionEnd
!endif

Function un.onInit
  SetRegView 64
FunctionEnd

; The service stops and goes first, then the programs, shortcuts and registrations; the
; settings and the collected rows stay (their folders are removed only when empty).
Section "Uninstall"
  SetShellVarContext all
  !insertmacro StopServiceOrAbort "un."
  ${If} $R0 != "none"
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_ALL_ACCESS}) p.R1'
    System::Call 'advapi32::OpenServiceW(p R1, w "${SERVICE}", i ${SERVICE_ALL_ACCESS}) p.R2'
    System::Call 'advapi32::DeleteService(p R2) i.R3'
    System::Call 'advapi32::CloseServiceHandle(p R2)'
    System::Call 'advapi32::CloseServiceHandle(p R1)'
    DetailPrint "Removed the service ${SERVICE}."
  ${EndIf}
  ; The event log source only when it is this installation's.
  ReadRegStr $0 HKLM "${EVENTLOG_KEY}" "EventMessageFile"
  ${If} $0 == "$INSTDIR\collector\collector-service.exe"
    DeleteRegKey HKLM "${EVENTLOG_KEY}"
  ${EndIf}
  Delete "$INSTDIR\collector\collector.exe"
  Delete "$INSTDIR\collector\collector-service.exe"
  Delete "$INSTDIR\collector\tarvex-export.exe"
  Delete "$INSTDIR\collector\${ODBC_DRIVER_FILE}"
  Delete "$INSTDIR\terminal\terminal.exe"
  RMDir "$INSTDIR\${COLLECTOR_SETTINGS}"
  RMDir "$INSTDIR\${COLLECTOR_DATA}"
  RMDir "$INSTDIR\collector"
  RMDir "$INSTDIR\${TERMINAL_SETTINGS}"
  RMDir "$INSTDIR\terminal"
  Delete "$SMPROGRAMS\${PRODUCT}\Collector.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${EXPORT_LINK}"
  Delete "$SMPROGRAMS\${PRODUCT}\Terminal.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; The driver's registration only when it is this installation's.
  ReadRegStr $0 HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "Driver"
  ${If} $0 == "$INSTDIR\collector\${ODBC_DRIVER_FILE}"
    DeleteRegKey HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}"
    DeleteRegValue HKLM "${ODBCINST_KEY}\ODBC Drivers" "${ODBC_DRIVER}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
