/*
 * Supplies the SDK's factory: one instance made on demand and kept in a static pointer, plus the
 * special members of the four client and backup interfaces. Each OnCreate method allocates a new
 * concrete file stream client, client server, backup stream or backup server with nothrow new and
 * hands it back as its interface, so a failed allocation shows as a null pointer, not an
 * exception. Nothing here keeps the created objects. OnDeleteInstance ends the shared instance,
 * and a later OnGetInstance builds a fresh one.
 */
#include <cstdlib>
#include <new>

#include "clientsdk/backup_server.h"
#include "clientsdk/backup_stream.h"
#include "clientsdk/file_stream_client.h"
#include "clientsdk/file_stream_client_server.h"
#include "clientsdk/rv_client_sdk.h"

// The interfaces hold nothing but their table: copying copies nothing.
CFileStreamClientInterface::CFileStreamClientInterface() = default;
CFileStreamClientInterface::CFileStreamClientInterface(const CFileStreamClientInterface&) {}
CFileStreamClientInterface& CFileStreamClientInterface::operator=(
    const CFileStreamClientInterface&) {
  return *this;
}
CFileStreamClientInterface::~CFileStreamClientInterface() = default;

CFileStreamClientServerInterface::CFileStreamClientServerInterface() = default;
CFileStreamClientServerInterface::CFileStreamClientServerInterface(
    const CFileStreamClientServerInterface&) {}
CFileStreamClientServerInterface& CFileStreamClientServerInterface::operator=(
    const CFileStreamClientServerInterface&) {
  return *this;
}
CFileStreamClientServerInterface::~CFileStreamClientServerInterface() = default;

CFileBackupInterface::CFileBackupInterface() = default;
CFileBackupInterface::CFileBackupInterface(const CFileBackupInterface&) {}
CFileBackupInterface& CFileBackupInterface::operator=(const CFileBackupInterface&) {
  return *this;
}
CFileBackupInterface::~CFileBackupInterface() = default;

CFileBackupServerInterface::CFileBackupServerInterface() = default;
CFileBackupServerInterface::CFileBackupServerInterface(const CFileBackupServerInterface&) {}
CFileBackupServerInterface& CFileBackupServerInterface::operator=(
    const CFileBackupServerInterface&) {
  return *this;
}
CFileBackupServerInterface::~CFileBackupServerInterface() = default;

// Null until the first OnGetInstance, and null again after OnDeleteInstance.
CRvClientSDKFacotry* CRvClientSDKFacotry::m_pSDKFactory = nullptr;

CRvClientSDKFacotry::CRvClientSDKFacotry() = default;
CRvClientSDKFacotry::CRvClientSDKFacotry(const CRvClientSDKFacotry&) {}
CRvClientSDKFacotry& CRvClientSDKFacotry::operator=(const CRvClientSDKFacotry&) { return *this; }
CRvClientSDKFacotry::~CRvClientSDKFacotry() = default;

CRvClientSDKFacotry* CRvClientSDKFacotry::OnGetInstance() {
  // If nothrow new fails, the pointer stays null, null is returned, and the next call tries again.
  if (m_pSDKFactory == nullptr) m_pSDKFactory = new (std::nothrow) CRvClientSDKFacotry;
  return m_pSDKFactory;
}

void CRvClientSDKFacotry::OnDeleteInstance() {
  delete m_pSDKFactory;
  // Clearing the pointer lets a second OnDeleteInstance delete nothing and lets the next
  // OnGetInstance build a new factory.
  m_pSDKFactory = nullptr;
}

// The block goes to std::free, so it must come from malloc, calloc or realloc; a null block is
// accepted.
void CRvClientSDKFacotry::OnDelete(void* block) { std::free(block); }

CFileStreamClientInterface* CRvClientSDKFacotry::OnCreateFileStreamClient(_FI_INFO_NEW_* list,
                                                                         CVideoRender* render,
                                                                         HWND window, int id,
                                                                         const char* name) {
  // The arguments are passed on unchanged, with the id moved after the window here; a failed
  // allocation returns null.
  return new (std::nothrow) clientsdk::CRvFileStreamClient(list, render, window, id, name);
}

CFileStreamClientServerInterface* CRvClientSDKFacotry::OnCreateFileStreamClientServer() {
  return new (std::nothrow) clientsdk::CRvFileStreamClientServer;
}

CFileBackupInterface* CRvClientSDKFacotry::OnCreateFileBackupStream(int id, _FI_INFO_NEW_* list,
                                                                    HWND window) {
  return new (std::nothrow) clientsdk::CRvFileBackupStream(id, list, window);
}

CFileBackupServerInterface* CRvClientSDKFacotry::OnCreateFileBackupServer() {
  return new (std::nothrow) clientsdk::CRvFileBackupServer;
}
