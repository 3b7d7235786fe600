/* The installed package's files, for the package writer of R/lazyload.R:
 * a lock held by the operating system, writes that fail loudly, renames
 * that say why they failed, and a compiling process that stops when its
 * caller is gone.
 *
 * Each open file is an external pointer whose address is the descriptor
 * plus one (null once closed) and whose tag is the file's name; a
 * finalizer closes a descriptor that an error or an interrupt left open,
 * which also releases a lock. */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#ifndef _WIN32
#include <sys/file.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include "files.h"

#ifdef _WIN32
#define UNSUPPORTED() Rf_error("compiling installed packages on disk is not supported on Windows")
#endif

/* strerror's text with a lower-case first letter, to sit inside a
 * sentence: "no space left on device". */
static const char *reason(int err)
{
    static char buf[256];
    snprintf(buf, sizeof buf, "%s", strerror(err));
    if (buf[0] >= 'A' && buf[0] <= 'Z' && !(buf[1] >= 'A' && buf[1] <= 'Z'))
        buf[0] = (char) (buf[0] - 'A' + 'a');
    return buf;
}

static const char *file_name(SEXP handle)
{
    return R_CHAR(STRING_ELT(R_ExternalPtrTag(handle), 0));
}

static int handle_fd(SEXP handle)
{
    if (TYPEOF(handle) != EXTPTRSXP || TYPEOF(R_ExternalPtrTag(handle)) != STRSXP)
        Rf_error("not a file handle");
    return (int) (intptr_t) R_ExternalPtrAddr(handle) - 1;
}

static void finalize(SEXP handle)
{
    int fd = (int) (intptr_t) R_ExternalPtrAddr(handle) - 1;
    if (fd >= 0) {
        close(fd);
        R_ClearExternalPtr(handle);
    }
}

/* The handle is made before the file is opened, so that no descriptor
 * exists without an owner even if an allocation fails. */
static SEXP open_handle(SEXP path, int flags, mode_t mode, const char *what)
{
    if (!Rf_isString(path) || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("'path' must be a file name");
    SEXP handle = PROTECT(R_MakeExternalPtr(nullptr, path, R_NilValue));
    R_RegisterCFinalizerEx(handle, finalize, TRUE);
    const char *name = R_ExpandFileName(R_CHAR(STRING_ELT(path, 0)));
    int fd;
    do {
        fd = open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Rf_error("cannot open '%s' %s: %s", name, what, reason(errno));
    R_SetExternalPtrAddr(handle, (void *) (intptr_t) (fd + 1));
    UNPROTECT(1);
    return handle;
}

extern "C" SEXP file_lock_open(SEXP path)
{
#ifdef _WIN32
    UNSUPPORTED();
    return R_NilValue;
#else
    return open_handle(path, O_RDONLY | O_CLOEXEC, 0, "to lock it");
#endif
}

/* TRUE when the lock is taken, FALSE when another holder has it. */
extern "C" SEXP file_lock_try(SEXP handle)
{
#ifdef _WIN32
    UNSUPPORTED();
    return R_NilValue;
#else
    int fd = handle_fd(handle);
    if (fd < 0)
        Rf_error("the lock of '%s' is closed", file_name(handle));
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return Rf_ScalarLogical(TRUE);
    if (errno == EWOULDBLOCK)
        return Rf_ScalarLogical(FALSE);
    Rf_error("cannot lock '%s': %s", file_name(handle), reason(errno));
#endif
}

/* A new file, which must not exist yet (its name is the caller's own). */
extern "C" SEXP file_create(SEXP path)
{
#ifdef _WIN32
    UNSUPPORTED();
    return R_NilValue;
#else
    return open_handle(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644,
                       "for writing");
#endif
}

/* Every byte or an error: a short write is retried until the system
 * refuses, and the refusal is the error. */
extern "C" SEXP file_write(SEXP handle, SEXP bytes)
{
    int fd = handle_fd(handle);
    if (fd < 0)
        Rf_error("'%s' is closed", file_name(handle));
    if (TYPEOF(bytes) != RAWSXP)
        Rf_error("'bytes' must be a raw vector");
    const Rbyte *p = RAW(bytes);
    size_t left = (size_t) XLENGTH(bytes);
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Rf_error("%s while writing '%s'", n < 0 ? reason(errno) : "nothing written",
                     file_name(handle));
        p += n;
        left -= (size_t) n;
    }
    return R_NilValue;
}

/* Flushed to the device (sync TRUE) and closed; a failure of either is
 * reported (a full disk may only show here). sync NA abandons the file:
 * closed, nothing reported. Closing a closed handle does nothing. */
extern "C" SEXP file_close(SEXP handle, SEXP sync)
{
    int fd = handle_fd(handle);
    if (fd < 0)
        return R_NilValue;
    R_ClearExternalPtr(handle);
    if (Rf_asLogical(sync) == NA_LOGICAL) {
        close(fd);
        return R_NilValue;
    }
    int err = 0;
#ifndef _WIN32
    if (Rf_asLogical(sync) == TRUE && fsync(fd) != 0)
        err = errno;
#endif
    if (close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err)
        Rf_error("%s while writing '%s'", reason(err), file_name(handle));
    return R_NilValue;
}

static const char *path_arg(SEXP path, const char *what)
{
    if (!Rf_isString(path) || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("'%s' must be a file name", what);
    return R_CHAR(STRING_ELT(path, 0));
}

/* rename(2): atomic within a file system, with the reason on failure. */
extern "C" SEXP file_rename(SEXP from, SEXP to)
{
    const char *f = path_arg(from, "from");
    const char *t = path_arg(to, "to");
    if (rename(f, t) != 0)
        Rf_error("cannot rename '%s' to '%s': %s", f, t, reason(errno));
    return R_NilValue;
}

/* link(2): FALSE when the file system has no hard links or refuses. */
extern "C" SEXP file_link(SEXP from, SEXP to)
{
#ifdef _WIN32
    UNSUPPORTED();
    return R_NilValue;
#else
    return Rf_ScalarLogical(link(path_arg(from, "from"), path_arg(to, "to")) == 0);
#endif
}

/* In a compiling process: whatever ends its caller, and a hang-up or a
 * termination request to the process itself, becomes an interrupt, so
 * that the work unwinds and its clean-up runs (temporary files removed,
 * an old file put back) before the process ends. The caller's end is the
 * operating system's parent-death signal where it has one (Linux); the
 * process also asks parent_alive() before each step that changes the
 * package. TRUE when the caller is still the parent. */
static SEXP parent_is(SEXP caller)
{
#ifndef _WIN32
    return Rf_ScalarLogical(getppid() == (pid_t) Rf_asInteger(caller));
#else
    (void) caller;
    return Rf_ScalarLogical(TRUE);
#endif
}

extern "C" SEXP file_bind_to_parent(SEXP caller)
{
#ifndef _WIN32
    struct sigaction interrupt;
    if (sigaction(SIGINT, nullptr, &interrupt) == 0) {
        sigaction(SIGTERM, &interrupt, nullptr);
        sigaction(SIGHUP, &interrupt, nullptr);
    }
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGINT);
#endif
#endif
    return parent_is(caller);
}

extern "C" SEXP file_parent_alive(SEXP caller)
{
    return parent_is(caller);
}

/* The CRC-32 of bytes (the check of a gzip file's trailer), as a double:
 * the index is written as R's installer writes it, gzip-compressed. */
extern "C" SEXP file_crc32(SEXP bytes)
{
    if (TYPEOF(bytes) != RAWSXP)
        Rf_error("'bytes' must be a raw vector");
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    const Rbyte *p = RAW(bytes);
    for (R_xlen_t i = 0, n = XLENGTH(bytes); i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return Rf_ScalarReal((double) (crc ^ 0xFFFFFFFFu));
}

/* The renames in a directory reach the device (best effort: they are
 * done, and a file system that cannot sync a directory still has them). */
extern "C" SEXP dir_sync(SEXP path)
{
#ifndef _WIN32
    int fd = open(path_arg(path, "path"), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#endif
    return R_NilValue;
}
