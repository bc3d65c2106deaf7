/* libcrnat: reaches a device behind NAT by its cloud ID. Plain C interface; handles are
 * pointer-sized and opaque. Loaded by Center as libcvp2p.so. */
#ifndef CRNAT_H
#define CRNAT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gives each function declared with it default visibility, so it stays exported from the shared
   object even when the build hides other symbols by default. */
#define CRNAT_API __attribute__((visibility("default")))

/* The caller owns this table and keeps it valid until cv_p2p_exit has returned 0. Any slot may
 * be null. */
typedef struct cv_p2p_callbacks {
  void (*on_connect)(void *handle, const char *way_name);
  void (*on_status)(void *handle, int code);
  void (*on_frame)(void *handle, int is_video, unsigned short type, void *data, int len);
  void (*on_login)(void *handle, int result);
  void (*on_ptz)(void *handle, int result);
  void (*on_vcon_data)(void *handle, void *data, int len);
  void (*on_reserved)(void);
  void (*on_error)(int zero, const char *text, int len);
} cv_p2p_callbacks;

/* A virtual connection towards a named application on the device. */
typedef struct cv_p2p_vcon {
  int id;
  void *handle;
} cv_p2p_vcon;

CRNAT_API int cv_p2p_init(const cv_p2p_callbacks *table);
CRNAT_API int cv_p2p_exit(void);
CRNAT_API void *cv_p2p_connect(const char *device_id, int conn_type);
CRNAT_API void cv_p2p_close(void *handle);
CRNAT_API int cv_p2p_login(void *handle, char *user, char *password);
/* ICorvoProtocol::PtzCtrl takes start as bool and each param as char, so values handed on to it
   are narrowed; param1 of 300, for example, does not survive as 300. */
CRNAT_API int cv_p2p_ptz_ctrl(void *handle, int channel, int action, int start, int param1,
                              int param2);
CRNAT_API int cv_p2p_open_channel(void *handle, int channel, int stream, int open);
CRNAT_API int cv_p2p_send(void *handle, const void *data, int len);
/* The returned record is what cv_p2p_vcon_send, cv_p2p_vcon_destroy and cv_p2p_vcon_event take. */
CRNAT_API cv_p2p_vcon *cv_p2p_vcon_create(void *handle, char *app, unsigned bufsz,
                                          unsigned port);
CRNAT_API int cv_p2p_vcon_send(cv_p2p_vcon *vcon, int len, const void *data);
CRNAT_API int cv_p2p_vcon_destroy(cv_p2p_vcon *vcon);
CRNAT_API void cv_p2p_vcon_event(cv_p2p_vcon *vcon, char *name);
/* out_ip has the shape of ScanIpPort's output, at most 15 characters and a zero, so a 16-byte
   buffer holds any dotted IPv4 address. */
CRNAT_API int cv_p2p_scanipport(const char *device_id, char *out_ip, int *out_port);
CRNAT_API int cv_p2p_error(unsigned code, const void *text, unsigned len);
/* Its parameters match ICorvoProtocol::EventProc, with the handle in the user slot, so it can be
   registered through SetEventProc. */
CRNAT_API int cv_p2p_recvframe(int event, void *payload, unsigned len, void *handle);
/* Also shaped like EventProc; vcon-data events raised by RaiseVconData carry len bytes followed by
   one zero byte. */
CRNAT_API int cv_p2p_vcon_recv(int event, void *data, unsigned len, void *handle);

CRNAT_API int cr_nat_init(void *reserved1, void *reserved2, void *reserved3, void *reserved4,
                          const cv_p2p_callbacks *table);
CRNAT_API int cr_nat_exit(void);
CRNAT_API void *cr_nat_connect(const char *device_id, int conn_type);
CRNAT_API void cr_nat_close(void *handle);
CRNAT_API int cr_nat_p2p_login(void *handle, char *user, char *password);
CRNAT_API int cr_nat_ptz_ctrl(void *handle, int channel, int action, int start, int param1,
                              int param2);
CRNAT_API int cr_nat_open_channel(void *handle, int channel, int stream, int open);
/* Unlike cv_p2p_vcon_create, it takes no port. */
CRNAT_API cv_p2p_vcon *cr_nat_vcon_create(void *handle, char *app, unsigned bufsz);
CRNAT_API int cr_nat_vcon_send(cv_p2p_vcon *vcon, int len, const void *data);
CRNAT_API int cr_nat_vcon_destroy(cv_p2p_vcon *vcon);

/* Discovery (cloud server address in network byte order, or -1) and reporting. */
CRNAT_API int util_GWReq(const char *device_id);
CRNAT_API int util_GWReq_Again(const char *device_id);
CRNAT_API int util_GWReq_GetPlat(void);
CRNAT_API int util_ScanIpPort(const char *device_id, char *out_ip, int *out_port);
/* Discovery calls this with code 8 and a fixed text for each failure it reports, and once with a
   null fmt when posting a server's ecode. */
CRNAT_API int util_post_errmsg(int code, const char *fmt, ...);
CRNAT_API int util_log(const char *file, int mode, const char *fmt, ...);

/* The direct way's list of virtual connections. */
typedef struct vcon_record vcon_record;
/* Push, pop and find key records by the same int id that vcon_create, vcon_destroy and vcon_send
   take. */
CRNAT_API vcon_record *vcon_qpush(int id);
CRNAT_API void vcon_qpop(int id);
CRNAT_API vcon_record *vcon_qfind(int id);
/* Set and unset take a bit mask; vcon_get_status returns the whole status as an int. */
CRNAT_API int vcon_set_status(vcon_record *record, unsigned bits);
CRNAT_API int vcon_unset_status(vcon_record *record, unsigned bits);
CRNAT_API int vcon_get_status(vcon_record *record);
CRNAT_API vcon_record *vcon_create(void *owner, int id, const char *app, unsigned bufsz,
                                   unsigned ip, unsigned port);
CRNAT_API int vcon_destroy(int id);
CRNAT_API int vcon_send(int id, const void *data, int len);

#ifdef __cplusplus
}
#endif

#endif
