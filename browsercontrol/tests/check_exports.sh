#!/bin/sh
# The library exports the four class-object and registration entry points and the seven
# voice-kit functions, and nothing else.
set -eu
lib="$1"
expected='DllCanUnloadNow
DllGetClassObject
DllRegisterServer
DllUnregisterServer
HI_VOICE_DecReset
HI_VOICE_DecodeFrame
HI_VOICE_EncReset
HI_VOICE_EncodeFrame
HI_VOICE_GetVersion
HI_VOICE_TransCodeFrame
HI_VOICE_TransCodeReset'
# Upper-case types are the symbols another module can bind to.
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ {print $3}' | sort)
if [ "$exported" != "$expected" ]; then
  echo "expected exports:"; printf '%s\n' "$expected"
  echo "actual exports:"; printf '%s\n' "$exported"
  exit 1
fi
echo "exports ok"
