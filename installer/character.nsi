; The character's per-user installer: no administrator rights, one folder
; under the user's local Programs, a Start-menu shortcut and an entry in the
; installed-apps list. "/S" runs it silently (the updater's way);
; "/NOSTART" leaves the new copy unstarted at the end; "/UPDATE" (the
; updater's) starts it as an ordinary start, not as a fresh install. The
; version record's ProductVersion is the version the updater checks the
; file against.
;
; makensis -DNAME=Tovi -DEXE_NAME=Tovi.exe -DEXE_PATH=... -DICON=... -DVERSION=0.2.3
;          -DVERSION4=0.2.3.0 -DBUNDLE_ID=... -DOUTFILE=... [-DCHARACTER_JSON=...]
;          [-DSIGN_COMMAND=sign-file] character.nsi
;
; SIGN_COMMAND signs the file it is given in place (Authenticode): the
; uninstaller before it goes into the installer, then the installer.

!ifndef NAME | EXE_NAME | EXE_PATH | ICON | VERSION | VERSION4 | BUNDLE_ID | OUTFILE
  !error "NAME, EXE_NAME, EXE_PATH, ICON, VERSION, VERSION4, BUNDLE_ID and OUTFILE must be defined"
!endif

Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
!include FileFunc.nsh

!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"'
  !finalize '"${SIGN_COMMAND}" "%1"'
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${NAME}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  ; A running copy quits first (reason "reinstall"); the call returns once it
  ; has ended.
  IfFileExists "$INSTDIR\${EXE_NAME}" 0 +2
    ExecWait '"$INSTDIR\${EXE_NAME}" --quit-running'

  ; An updating copy may still be on its way out: wait for its file to free.
  StrCpy $R2 0
  free_exe:
    IfFileExists "$INSTDIR\${EXE_NAME}" 0 exe_free
    ClearErrors
    Delete "$INSTDIR\${EXE_NAME}"
    IfErrors 0 exe_free
    IntOp $R2 $R2 + 1
    IntCmp $R2 60 exe_free
    Sleep 250
    Goto free_exe
  exe_free:

  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXE_PATH}"
  File "/oname=pet.ico" "${ICON}"
!ifdef CHARACTER_JSON
  File "/oname=character.json" "${CHARACTER_JSON}"
!else
  ; An older version's configuration must not outlive it.
  Delete "$INSTDIR\character.json"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\pet.ico"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pet.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOSTART" $R1
  IfErrors 0 started
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  IfErrors 0 +3
    Exec '"$INSTDIR\${EXE_NAME}" --installed'
    Goto started
  ; An update: she comes back where she stood, as at any start.
  Exec '"$INSTDIR\${EXE_NAME}"'
  started:
SectionEnd

Section "Uninstall"
  IfFileExists "$INSTDIR\${EXE_NAME}" 0 +2
    ExecWait '"$INSTDIR\${EXE_NAME}" --quit-running uninstall'
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${NAME}"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\pet.ico"
  Delete "$INSTDIR\character.json"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; A downloaded installer goes; the rest of the user's data folder
  ; (settings, crash record, debug log, kept releases) stays.
  RMDir /r "$LOCALAPPDATA\${BUNDLE_ID}\updates"
SectionEnd
