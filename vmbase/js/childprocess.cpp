#include "js/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/clock.h"
#include "js/childgroups.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434  // the same number on every architecture
#endif

// ---- the child, between its start and execve ----
//
// The child shares this process's memory, stack pages, thread-local data and
// all, while the thread that started it waits. It therefore runs only the
// code below: raw system calls that leave errno alone, no allocation, no
// lock, nothing a sanitizer instruments (a sanitizer's bookkeeping belongs to
// the waiting thread), on a stack of its own.

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the child start of ChildProcess is written for x86-64 and arm64"
#endif

#define ORV_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))
#define ORV_STR2(x) #x
#define ORV_STR(x) ORV_STR2(x)

// clone(flags) with the child on `stackTop`, where it calls fn(arg) and exits
// with what fn answers. Answers the child's id, or -errno.
extern "C" long orv_clone_vm_child(int (*fn)(void*), void* stackTop, unsigned long flags, void* arg);

#if defined(__x86_64__)
// fn: rdi, stackTop: rsi, flags: rdx, arg: rcx. The kernel takes flags in
// rdi, the new stack in rsi, the parent and child id slots in rdx and r10,
// the thread pointer in r8; fn and arg travel on the new stack.
asm(R"(
    .text
    .p2align 4
    .globl orv_clone_vm_child
    .hidden orv_clone_vm_child
    .type orv_clone_vm_child, @function
orv_clone_vm_child:
    and $-16, %rsi
    sub $16, %rsi
    mov %rdi, (%rsi)
    mov %rcx, 8(%rsi)
    mov %rdx, %rdi
    xor %edx, %edx
    xor %r10d, %r10d
    xor %r8d, %r8d
    mov $)" ORV_STR(SYS_clone) R"(, %eax
    syscall
    test %rax, %rax
    jnz 1f
    xor %ebp, %ebp
    pop %rax
    pop %rdi
    call *%rax
    mov %eax, %edi
    mov $)" ORV_STR(SYS_exit) R"(, %eax
    syscall
    hlt
1:  ret
    .size orv_clone_vm_child, .-orv_clone_vm_child
)");
#else
// fn: x0, stackTop: x1, flags: x2, arg: x3. The kernel takes flags in x0,
// the new stack in x1, the parent id slot, thread pointer and child id slot
// in x2, x3, x4; fn and arg travel on the new stack.
asm(R"(
    .text
    .p2align 2
    .globl orv_clone_vm_child
    .hidden orv_clone_vm_child
    .type orv_clone_vm_child, %function
orv_clone_vm_child:
    and x1, x1, #-16
    stp x0, x3, [x1, #-16]!
    mov x0, x2
    mov x2, xzr
    mov x3, xzr
    mov x4, xzr
    mov x8, #)" ORV_STR(SYS_clone) R"(
    svc #0
    cbz x0, 1f
    ret
1:  ldp x1, x0, [sp], #16
    blr x1
    mov x8, #)" ORV_STR(SYS_exit) R"(
    svc #0
    .size orv_clone_vm_child, .-orv_clone_vm_child
)");
#endif

namespace {

// A system call that answers -errno on failure instead of setting errno.
__attribute__((always_inline)) ORV_CHILD_CODE inline long raw_call(long n, long a = 0, long b = 0, long c = 0,
                                                                    long d = 0) {
#if defined(__x86_64__)
    register long r10 asm("r10") = d;
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return ret;
#else
    register long x8 asm("x8") = n;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

// The kernel's own sigaction record (not the C library's), and its signal
// set: 64 signals on x86-64 and arm64. The record is as large as the
// kernel's; the default action is all zeros whether or not a kernel has the
// restorer field.
struct KernelSigaction {
    unsigned long handler;
    unsigned long flags;
    unsigned long restorer;
    unsigned long mask;
};
constexpr long kKernelSigsetBytes = 8;
constexpr int kLastSignal = 64;
// SIG_DFL with nothing blocked and no flags.
constexpr KernelSigaction kDefaultAction{0, 0, 0, 0};

// Everything the child needs, made before it starts.
struct ChildStart {
    const char* path;
    char* const* argv;
    char* const* envp;
    int in, out, err;         // become descriptors 0, 1 and 2
    long parent;              // this process's id
    const sigset_t* mask;     // the starting thread's signal mask, restored before execve
    pid_t* group;             // where the child files its group (ChildGroups)
    const volatile int* ending;  // set once the program's end began (ChildGroups)
    int execErrno;            // written by the child when execve fails
};

// A full memory barrier, between the child's write of its group and its
// look at the program's end.
__attribute__((always_inline)) ORV_CHILD_CODE inline void full_fence() {
#if defined(__x86_64__)
    asm volatile("mfence" ::: "memory");
#else
    asm volatile("dmb ish" ::: "memory");
#endif
}

__attribute__((always_inline)) ORV_CHILD_CODE inline void move_fd(int from, int to) {
    if (from == to)
        raw_call(SYS_fcntl, to, F_SETFD, 0);
    else
        raw_call(SYS_dup3, from, to, 0);
}

ORV_CHILD_CODE int child_main(void* arg) {
    ChildStart* s = static_cast<ChildStart*>(arg);
    // The handlers are this process's: one that ran here would run on the
    // waiting thread's data. Every signal is blocked from before the start;
    // those with a handler go back to their default before any is let in
    // (ignored ones stay ignored, as across a fork).
    for (long sig = 1; sig <= kLastSignal; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction now;
        now.handler = 0;
        if (raw_call(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&now), kKernelSigsetBytes) != 0) continue;
        if (now.handler != reinterpret_cast<unsigned long>(SIG_DFL) &&
            now.handler != reinterpret_cast<unsigned long>(SIG_IGN))
            raw_call(SYS_rt_sigaction, sig, reinterpret_cast<long>(&kDefaultAction), 0, kKernelSigsetBytes);
    }
    // A group of its own, so that an end of the program ends what it
    // started too. Out of the terminal's group, a Ctrl-C no longer reaches
    // it: it ends when this process dies instead.
    raw_call(SYS_setpgid, 0, 0);
    raw_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (raw_call(SYS_getppid) != s->parent) raw_call(SYS_exit, 127);
    // Filed before its program can start anything; an end of the program
    // that came first is seen here.
    *static_cast<volatile pid_t*>(s->group) = static_cast<pid_t>(raw_call(SYS_getpid));
    full_fence();
    if (*s->ending) raw_call(SYS_exit, 127);
    move_fd(s->in, 0);
    move_fd(s->out, 1);
    move_fd(s->err, 2);
    raw_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(s->mask), 0, kKernelSigsetBytes);
    long r = raw_call(SYS_execve, reinterpret_cast<long>(s->path), reinterpret_cast<long>(s->argv),
                      reinterpret_cast<long>(s->envp));
    s->execErrno = static_cast<int>(-r);
    raw_call(SYS_exit, 127);
    return 127;
}

// The child's stack: it only runs child_main.
constexpr size_t kChildStackBytes = 64 * 1024;

// An empty predicate never stops.
bool stop_now(const StopPredicate& stop) { return stop && stop(); }

// The longest wait for output or the child's end between two looks at the stop test.
constexpr int kStopLookMs = 10;

}  // namespace

void ChildProcess::Fd::reset() {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool ChildProcess::Pipe::open() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

ChildProcess::~ChildProcess() {
    m_out.r.reset();
    m_err.r.reset();
    if (m_unreaped) {
        killGroup();
        finish();
    }
    // A child that could not be started leaves its place reserved.
    ChildGroups::release(m_group);
}

ChildProcess::Spawn ChildProcess::spawn(const std::string& path, const std::vector<std::string>& args) {
    // Everything the child needs is built before it starts.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // All ends are close-on-exec, so programs that other threads start at the
    // same time do not inherit them.
    if (!m_in.open() || !m_out.open() || !m_err.open()) {
        m_error = errno;
        return Spawn::NoPipes;
    }
    m_group = ChildGroups::reserve();
    if (!m_group) return Spawn::NoFork;
    void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return Spawn::NoFork;
    // No signal reaches the child before it has put the handlers away, nor
    // this thread while the child runs on its memory.
    sigset_t all, mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    ChildStart start{path.c_str(), argv.data(), environ, m_in.r.fd, m_out.w.fd, m_err.w.fd, getpid(), &mask,
                     m_group, ChildGroups::endingFlag(), 0};
    // The calling thread waits until the child has started its program or
    // ended: then nothing of this process is in use by it any more.
    const long pid = orv_clone_vm_child(child_main, static_cast<char*>(stack) + kChildStackBytes,
                                        CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    munmap(stack, kChildStackBytes);
    if (pid < 0) return Spawn::NoFork;
    m_pid = static_cast<pid_t>(pid);
    m_unreaped = true;
    m_started = start.execErrno == 0;
    // Also here, as the child does it (it fails once the child has started
    // its program).
    setpgid(m_pid, m_pid);
    // The child is not reaped, so its id cannot name another process yet.
    m_pidfd.fd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    m_in.r.reset();
    m_out.w.reset();
    m_err.w.reset();
    // Nothing is written: the program reads end-of-file at once.
    m_in.w.reset();
    return Spawn::Started;
}

// Reads what is there (1024 bytes at most); closes the pipe at its end or on an error.
void ChildProcess::drainOnce(Fd& fd, std::string& text) {
    char buf[1024];
    ssize_t n = read(fd.fd, buf, sizeof(buf));
    if (n > 0) {
        size_t room = m_maxOutput - text.size();
        if (static_cast<size_t>(n) > room) m_overflowed = true;
        text.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

bool ChildProcess::collect(const StopPredicate& stop, std::string& out, std::string& err) {
    out.clear();
    err.clear();
    bool cancelled = false;
    // Both outputs to their ends and, with a process descriptor, the child's
    // end in the same wait: whichever comes first wakes it at once.
    for (;;) {
        struct pollfd fds[3];
        nfds_t nf = 0;
        int outIdx = -1, errIdx = -1, endIdx = -1;
        if (m_out.r.fd >= 0) {
            fds[nf] = {m_out.r.fd, POLLIN, 0};
            outIdx = static_cast<int>(nf++);
        }
        if (m_err.r.fd >= 0) {
            fds[nf] = {m_err.r.fd, POLLIN, 0};
            errIdx = static_cast<int>(nf++);
        }
        const bool pipesOpen = nf > 0;
        if (m_pidfd.fd >= 0 && !m_ended) {
            fds[nf] = {m_pidfd.fd, POLLIN, 0};
            endIdx = static_cast<int>(nf++);
        }
        // Without a process descriptor the end is looked for after the pipes.
        if (!pipesOpen && endIdx < 0) break;
        int rc = poll(fds, nf, stop ? kStopLookMs : -1);
        if (stop_now(stop)) {
            cancelled = true;
            break;
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (outIdx >= 0 && fds[outIdx].revents) drainOnce(m_out.r, out);
        if (errIdx >= 0 && fds[errIdx].revents) drainOnce(m_err.r, err);
        if (endIdx >= 0 && fds[endIdx].revents) m_ended = true;
    }
    m_out.r.reset();
    m_err.r.reset();
    return reap(stop, cancelled);
}

// Ends the child's process group: the child and whatever it started that
// stayed in its group. Only while the child is not reaped, so that its id
// still names the group.
void ChildProcess::killGroup() {
    if (kill(-m_pid, SIGKILL) != 0) kill(m_pid, SIGKILL);
}

// Reaps the child: at once when its end was seen, after a kill when `stop`
// (also one that came before) ended it, else waiting for its end on the
// process descriptor or, without one, in slices; `stop` is looked at between
// them. True when the child was killed.
bool ChildProcess::reap(const StopPredicate& stop, bool killed) {
    if (!m_unreaped) return killed;
    if (killed) killGroup();
    // Without a process descriptor, a program that ends with its pipes is
    // mostly reaped at the first or second look; one that runs on is looked
    // at every 10 ms.
    int64_t sliceMs = 1;
    for (;;) {
        int r = waitEnd(m_ended || killed);
        if (r > 0) return killed;
        if (r < 0) continue;  // interrupted
        if (stop_now(stop)) {
            killGroup();
            killed = true;
            continue;
        }
        if (m_pidfd.fd >= 0) {
            struct pollfd end = {m_pidfd.fd, POLLIN, 0};
            if (poll(&end, 1, stop ? kStopLookMs : -1) > 0) m_ended = true;
        } else {
            sleepMs(sliceMs);
            if (sliceMs < 10) sliceMs = 10;
        }
    }
}

int ChildProcess::waitEnd(bool block) {
    siginfo_t info;
    info.si_pid = 0;
    // Not reaped yet: the child's id names its group until its place is given back.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0) {
        if (errno == EINTR) return -1;
    } else if (info.si_pid == 0) {
        return 0;
    }
    finish();
    return 1;
}

void ChildProcess::finish() {
    m_unreaped = false;
    const bool ours = ChildGroups::release(m_group);
    m_group = nullptr;
    if (!ours) return;
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
