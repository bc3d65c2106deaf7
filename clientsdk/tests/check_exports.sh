#!/bin/sh
# The library exports the factory, the four interfaces and the seven voice-kit functions, and
# nothing else.
set -eu
lib="$1"
# Upper-case types are the symbols another module can bind to; local ones are not exports.
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ {print $3}' | c++filt)
unexpected=$(printf '%s\n' "$exported" | grep -v -E \
  '^(CRvClientSDKFacotry|CFileStreamClientInterface|CFileStreamClientServerInterface|CFileBackupInterface|CFileBackupServerInterface)::|^(typeinfo|typeinfo name|vtable) for (CRvClientSDKFacotry|CFileStreamClientInterface|CFileStreamClientServerInterface|CFileBackupInterface|CFileBackupServerInterface)$|^HI_VOICE_(DecReset|DecodeFrame|EncReset|EncodeFrame|GetVersion|TransCodeFrame|TransCodeReset)$' \
  || true)
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"; printf '%s\n' "$unexpected"; exit 1
fi
for name in 'CRvClientSDKFacotry::OnGetInstance()' 'CRvClientSDKFacotry::OnDeleteInstance()' \
  'CRvClientSDKFacotry::OnDelete(void*)' 'CRvClientSDKFacotry::OnCreateFileStreamClientServer()' \
  'CRvClientSDKFacotry::m_pSDKFactory' 'vtable for CFileStreamClientInterface' \
  'vtable for CFileBackupServerInterface' 'CFileBackupInterface::CFileBackupInterface()' \
  HI_VOICE_DecReset HI_VOICE_DecodeFrame HI_VOICE_EncReset HI_VOICE_EncodeFrame \
  HI_VOICE_GetVersion HI_VOICE_TransCodeFrame HI_VOICE_TransCodeReset; do
  printf '%s\n' "$exported" | grep -q -x -F "$name" || { echo "missing export: $name"; exit 1; }
done
echo "exports ok"
