#pragma once
// Scaffolding for tests that start a real server on 127.0.0.1: a free port,
// waiting until it accepts, starting it in its own process group so that it
// stops with its children (and stops when the test program ends), a folder
// its own user can reach, and the configurations of apache2, sshd and the
// WebDAV servers nginx and lighttpd.

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vltest {

// Whether the port can be bound on 127.0.0.1 now.
inline bool PortBindable(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return bound;
}

// A port for a test server to listen on. It is taken from below the
// system's range of ephemeral ports: a port from that range (what binding
// to port 0 hands out) may go to any client socket or passive data listener
// of the tests running beside this one before the server binds it, and the
// server then fails to start.
inline int FreePort() {
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = 10000;
    if (low - first >= 1000) {
        static unsigned state = unsigned(getpid()) * 2654435761u ^
                                unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int attempt = 0; attempt < 64; ++attempt) {
            state = state * 1103515245u + 12345u;
            const int port = first + int((state >> 8) % unsigned(low - first));
            if (PortBindable(port))
                return port;
        }
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int ConnectLocal(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Waits up to 60 seconds for the port to accept: it answers as soon as the
// server listens, and a machine busy with parallel builds can take that long
// to start an interpreter.
inline bool WaitUntilAccepting(int port) {
    for (int i = 0; i < 1200; ++i) {
        int s = ConnectLocal(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Starts the program in a process group of its own; its pid, or -1 when it
// could not be started. The server is also told to stop (SIGTERM) when the
// test program ends without stopping it, a crash included: else it would
// outlive the test holding the test's output open, and the test runner would
// wait for that output to end until its time limit.
inline pid_t SpawnServer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The pipe that reports a failed exec is made beforehand: the child of a
    // program with threads only makes system calls and the PATH search of
    // exec (glibc makes its allocator usable again in the child).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The test program may have ended before the request was in place.
        if (getppid() != parent)
            _exit(127);
        execvp(argv[0], argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    setpgid(pid, pid); // from both sides: whichever comes first
    int error = 0;
    ssize_t got;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        int status;
        waitpid(pid, &status, 0);
        return -1;
    }
    return pid;
}

// Stops the server's whole process group and reaps it. A server that
// has not ended 20 seconds after SIGTERM is killed: some wait for their
// clients' idle connections to time out first (tinyproxy for a minute), and
// a test must never wait without a limit.
inline void StopServer(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    const int watch = int(syscall(SYS_pidfd_open, pid, 0));
    if (watch >= 0) {
        pollfd ended{watch, POLLIN, 0};
        int woke;
        do
            woke = poll(&ended, 1, 20000);
        while (woke < 0 && errno == EINTR);
        close(watch);
        if (woke == 0)
            kill(-pid, SIGKILL);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// A fresh folder for what a server reads and writes, "/tmp/<prefix>-XXXXXX",
// open for passing and reading (0755): a server started as root runs as
// nobody, who can enter neither a home nor a clone under a private folder,
// so the trees it serves never live in the build. Empty when it could not
// be made; the caller removes it (RemoveTree).
inline std::string MakeServedFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    chmod(pattern.c_str(), 0755);
    return pattern;
}

// A value of an apache2 configuration line in double quotes, so that a path
// with blanks stays one value.
inline std::string ApacheQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The start of an apache2 configuration serving from `folder` on
// 127.0.0.1:port: the modules, the server root with its pid file and error
// log (logs/error.log) in the folder, and nobody's account when started as
// root. A test adds its own lines and starts it with StartApache.
inline std::string ApacheConfigHead(const std::string& folder, int port,
                                    const std::vector<std::string>& modules) {
    std::string conf;
    for (const std::string& m : modules)
        conf += "LoadModule " + m + "_module /usr/lib/apache2/modules/mod_" + m + ".so\n";
    conf += "ServerRoot " + ApacheQuoted(folder) + "\nServerName localhost\nPidFile logs/pid\n" +
            "ErrorLog logs/error.log\nListen 127.0.0.1:" + std::to_string(port) + "\n";
    if (geteuid() == 0)
        conf += "User nobody\nGroup nogroup\n";
    mkdir((folder + "/logs").c_str(), 0755);
    return conf;
}

// Writes the configuration to <folder>/httpd.conf and starts apache2 in the
// foreground; its pid, or -1.
inline pid_t StartApache(const std::string& folder, const std::string& configuration) {
    { std::ofstream(folder + "/httpd.conf") << configuration; }
    return SpawnServer({"/usr/sbin/apache2", "-f", folder + "/httpd.conf", "-DFOREGROUND"});
}

// nginx with its WebDAV modules (PUT, DELETE, MKCOL, COPY, MOVE; PROPFIND
// and OPTIONS from the dav-ext module) serving `root` on 127.0.0.1:port,
// one process in the foreground with its configuration, pid file, logs
// (logs/error.log, logs/access.log) and temporary files in `folder`; its
// pid, or -1. Neither path may hold a blank, a quote or a ";".
inline pid_t StartNginxWebDAV(const std::string& folder, const std::string& root, int port) {
    mkdir((folder + "/logs").c_str(), 0755);
    mkdir((folder + "/tmp").c_str(), 0777);
    chmod((folder + "/tmp").c_str(), 0777);
    std::ofstream(folder + "/nginx.conf")
        << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\ndaemon off;\n"
        << "master_process off;\npid " << folder << "/logs/nginx.pid;\nerror_log " << folder
        << "/logs/error.log;\nevents {}\nhttp {\n  access_log " << folder
        << "/logs/access.log;\n  client_body_temp_path " << folder << "/tmp;\n  proxy_temp_path " << folder
        << "/tmp;\n  fastcgi_temp_path " << folder << "/tmp;\n  uwsgi_temp_path " << folder
        << "/tmp;\n  scgi_temp_path " << folder << "/tmp;\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    root " << root << ";\n    location / {\n      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
        << "      dav_ext_methods PROPFIND OPTIONS;\n      create_full_put_path on;\n"
        << "      dav_access user:rw group:rw all:rw;\n    }\n  }\n}\n";
    return SpawnServer({"/usr/sbin/nginx", "-p", folder, "-e", folder + "/logs/error.log", "-c",
                        folder + "/nginx.conf"});
}

// lighttpd with mod_webdav serving `root` read and write on 127.0.0.1:port
// in the foreground, its configuration and error log (logs/error.log) in
// `folder`; its pid, or -1.
inline pid_t StartLighttpdWebDAV(const std::string& folder, const std::string& root, int port) {
    mkdir((folder + "/logs").c_str(), 0755);
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text)
            out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    };
    std::ofstream(folder + "/lighttpd.conf")
        << "server.modules = (\"mod_webdav\", \"mod_accesslog\")\nserver.document-root = " << quoted(root)
        << "\nserver.bind = \"127.0.0.1\"\nserver.port = " << port
        << "\nserver.errorlog = " << quoted(folder + "/logs/error.log")
        << "\naccesslog.filename = " << quoted(folder + "/logs/access.log")
        << "\nwebdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n";
    return SpawnServer({"/usr/sbin/lighttpd", "-D", "-f", folder + "/lighttpd.conf"});
}

// Runs the program with its arguments (no shell) and waits for it; true when
// it exited with 0.
inline bool RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What sshd on 127.0.0.1 needs in `folder`: its host key "host_key" and the
// other host keys named, the client's key "id" (key login as the current
// user), a "home" folder for the files, and as root the privilege
// separation folder. False when a step failed.
inline bool MakeSSHDFolder(const std::string& folder, const std::vector<std::string>& moreHostKeys = {}) {
    std::vector<std::string> keys = {"host_key", "id"};
    keys.insert(keys.end(), moreHostKeys.begin(), moreHostKeys.end());
    for (const std::string& key : keys)
        if (!RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/" + key}))
            return false;
    if (mkdir((folder + "/home").c_str(), 0755) != 0 || chmod((folder + "/home").c_str(), 0755) != 0)
        return false;
    if (geteuid() == 0 && mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
        return false;
    return true;
}

// A new folder /tmp/<prefix>-XXXXXX that sshd's user can reach, set up by
// MakeSSHDFolder, and the name of the user the tests log in as (the
// current one). False when a step failed.
inline bool MakeSSHDScratchFolder(const std::string& prefix, std::string& folder, std::string& user,
                                  const std::vector<std::string>& moreHostKeys = {}) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        return false;
    folder = name;
    chmod(folder.c_str(), 0755);
    const passwd* me = getpwuid(geteuid());
    if (me == nullptr)
        return false;
    user = me->pw_name;
    return MakeSSHDFolder(folder, moreHostKeys);
}

// The client's ssh configuration for a folder made by MakeSSHDFolder: the
// folder's "id" only, known hosts in `home`'s own file and nowhere else.
inline std::string SSHClientConfig(const std::string& folder, const std::string& home, bool hashKnownHosts) {
    return "UserKnownHostsFile \"" + home + "/.ssh/known_hosts\"\nGlobalKnownHostsFile /dev/null\n" +
           (hashKnownHosts ? "HashKnownHosts yes\n" : "") +
           "UpdateHostKeys no\nIdentitiesOnly yes\nIdentityFile " + folder +
           "/id\nPreferredAuthentications publickey\n";
}

// The start of sshd's configuration for a folder made by MakeSSHDFolder, on
// 127.0.0.1:port with the host key named: key login with the folder's "id"
// only, no PAM, root allowed. sshd splits its lines at blanks, so the
// folder holds none. A caller adds its own lines and starts it with
// StartSSHD.
inline std::string SSHDConfigHead(const std::string& folder, int port,
                                  const std::string& hostKey = "host_key") {
    return "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + folder + "/" + hostKey +
           "\nPidFile none\nUsePAM no\nAuthorizedKeysFile " + folder +
           "/id.pub\nStrictModes no\nPermitRootLogin yes\n";
}

// Writes the configuration to <folder>/sshd.conf and starts sshd in the
// foreground with its log in `log`; its pid, or -1.
inline pid_t StartSSHD(const std::string& folder, const std::string& configuration, const std::string& log) {
    { std::ofstream(folder + "/sshd.conf") << configuration; }
    return SpawnServer({"/usr/sbin/sshd", "-D", "-f", folder + "/sshd.conf", "-E", log});
}

} // namespace vltest
