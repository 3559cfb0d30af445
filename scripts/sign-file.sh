#!/bin/sh
# Signs one Windows executable in place with its Authenticode signature:
#   sign-file.sh PKCS12 PASSWORD_FILE TIMESTAMP_URL FILE
# PASSWORD_FILE holds the PKCS#12 password; osslsigncode reads it from the
# file itself (-readpass), so the password is on no command line and in no
# log. An empty TIMESTAMP_URL signs without a timestamp. The build calls it
# (cmake/Signing.cmake); the signing test calls it with a throwaway
# certificate.
set -eu
if [ $# -ne 4 ]; then
  echo "usage: sign-file.sh PKCS12 PASSWORD_FILE TIMESTAMP_URL FILE" >&2
  exit 2
fi
pkcs12=$1 password_file=$2 timestamp=$3 file=$4
signed="$file.signing"
rm -f "$signed"
if [ -n "$timestamp" ]; then
  set -- -ts "$timestamp"
else
  set --
fi
if ! osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 "$@" \
    -in "$file" -out "$signed" >/dev/null; then
  rm -f "$signed"
  echo "sign-file.sh: cannot sign $file" >&2
  exit 1
fi
mv -f "$signed" "$file"
