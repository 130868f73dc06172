; The Windows installer of Tarvex, made by makensis from packaging/windows/CMakeLists.txt
; (scripts/build-windows builds it). Each program gets its own folder with its settings
; folder; the collector's folder also holds the day store's folder and the SQLite ODBC
; driver, which is registered with the system's ODBC here. Quiet with /S.
; Defines given by the build: OUTFILE, VERSION, ODBC_DRIVER (the driver's name), and
; for each program that was built its file: COLLECTOR_EXE, SERVICE_EXE, EXPORT_EXE,
; ODBC_DLL, TERMINAL_EXE.
; A 64-bit installer for the 64-bit programs (and a Windows without its 32-bit part).
Target amd64-unicode
!include "LogicLib.nsh"

!define PRODUCT "Tarvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ODBCINST_KEY "SOFTWARE\ODBC\ODBCINST.INI"
; Local users (BUILTIN\Users) may write the programs' own folders beside the programs.
!define USERS_SID "*S-1-5-32-545"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A folder the program writes beside itself, writable by the local users.
!macro WritableFolder path
  CreateDirectory "${path}"
  nsExec::Exec 'icacls "${path}" /grant ${USERS_SID}:(OI)(CI)M'
  Pop $0
!macroend

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Programs"
  SetShellVarContext all
!ifdef COLLECTOR_EXE
  SetOutPath "$INSTDIR\collector"
  File "${COLLECTOR_EXE}"
!ifdef SERVICE_EXE
  File "${SERVICE_EXE}"
!endif
!ifdef EXPORT_EXE
  File "${EXPORT_EXE}"
!endif
!ifdef ODBC_DLL
  File "${ODBC_DLL}"
  ; The driver and its setup routine (ConfigDSN) are the one DLL.
  WriteRegStr HKLM "${ODBCINST_KEY}\ODBC Drivers" "${ODBC_DRIVER}" "Installed"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "Driver" "$INSTDIR\collector\sqlite3odbc.dll"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "Setup" "$INSTDIR\collector\sqlite3odbc.dll"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "APILevel" "2"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "ConnectFunctions" "YYN"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "DriverODBCVer" "03.00"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "FileUsage" "0"
  WriteRegStr HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "SQLLevel" "1"
  WriteRegDWORD HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "UsageCount" 1
!endif
  !insertmacro WritableFolder "$INSTDIR\collector\settings"
  !insertmacro WritableFolder "$INSTDIR\collector\Tarvex_Data"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Collector.lnk" "$INSTDIR\collector\collector.exe"
!endif
!ifdef TERMINAL_EXE
  SetOutPath "$INSTDIR\terminal"
  File "${TERMINAL_EXE}"
  !insertmacro WritableFolder "$INSTDIR\terminal\settings"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Terminal.lnk" "$INSTDIR\terminal\terminal.exe"
!endif

  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The programs, shortcuts and registrations go; the settings and the collected rows stay
; (their folders are removed only when empty).
Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\collector\collector.exe"
  Delete "$INSTDIR\collector\collector-service.exe"
  Delete "$INSTDIR\collector\tarvex-export.exe"
  Delete "$INSTDIR\collector\sqlite3odbc.dll"
  Delete "$INSTDIR\terminal\terminal.exe"
  RMDir "$INSTDIR\collector\settings"
  RMDir "$INSTDIR\collector\Tarvex_Data"
  RMDir "$INSTDIR\collector"
  RMDir "$INSTDIR\terminal\settings"
  RMDir "$INSTDIR\terminal"
  Delete "$SMPROGRAMS\${PRODUCT}\Collector.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Terminal.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; The driver's registration only when it is this installation's.
  ReadRegStr $0 HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}" "Driver"
  ${If} $0 == "$INSTDIR\collector\sqlite3odbc.dll"
    DeleteRegKey HKLM "${ODBCINST_KEY}\${ODBC_DRIVER}"
    DeleteRegValue HKLM "${ODBCINST_KEY}\ODBC Drivers" "${ODBC_DRIVER}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
