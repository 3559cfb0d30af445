# shellcheck shell=bash
# Sourced by the scripts (bash): what they start runs under a UTF-8 locale.
# Wine maps Windows file names to Unix ones through the locale's character
# set, and the POSIX locale (the default of a container or a minimal install)
# has only ASCII, so names outside ASCII would not survive.  A caller's UTF-8
# locale is kept; otherwise C.UTF-8, which every Debian has without the
# locales package, replaces it.

pondel_utf8_locale() {
  [[ $(locale charmap 2>/dev/null) == UTF-8 ]] && return 0
  if [[ $(LC_ALL=C.UTF-8 locale charmap 2>/dev/null) != UTF-8 ]]; then
    printf '%s\n' "warning: no UTF-8 locale here (not even C.UTF-8); names outside ASCII will fail under Wine" >&2
    return 0
  fi
  export LC_ALL=C.UTF-8
}
pondel_utf8_locale
