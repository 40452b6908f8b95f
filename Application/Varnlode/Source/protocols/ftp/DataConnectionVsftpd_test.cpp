// Command and data connections against vsftpd on 127.0.0.1 under explicit
// TLS with session reuse required, so a data connection that does not
// resume the command connection's session is refused by the server.
#include "protocols/ftp/ControlConnection.h"
#include "protocols/ftp/DataConnection.h"
#include "protocols/ftp/FTPReplyParsers.h"

#include "TestSupport/TestServers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Byte i is i * 131 + seed + i / 4093, cut to eight bits: seed 7 starts 7, 138, 13. The product
// alone repeats every 256 bytes; the quotient shifts it by one every 4093 bytes, so stretches 4096
// bytes apart differ and a dropped, doubled or swapped block shows up in the comparison.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + seed + i / 4093) & 0xFF);
    return s;
}

// One run of the suite: the name becomes the test's suffix, and tls12 caps the server's protocol
// version.
struct Variant {
    const char* name;
    bool tls12;
};

// Each test gets its own folder, certificate, port and server process. LogIn brings up the command
// connection and the channel; Retrieve and Store then run transfers on them, with the test thread
// standing at the channel's file end while the data task works the socket.
class VsftpdTest : public ::testing::TestWithParam<Variant> {
protected:
    static void SetUpTestSuite() {
        SInt32 code = 0;
        ControlConnectionStartup(code);
    }

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char templ[] = "/tmp/vl-vsftpd-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        ASSERT_EQ(system(("mkdir -p " + folder + "/anon/pub " + folder + "/empty && chmod 755 " + folder +
                          "/anon && chmod 777 " + folder + "/anon/pub")
                             .c_str()),
                  0);
        ASSERT_EQ(system(("cd " + folder +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
                          "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout k.pem -out c.pem 2>/dev/null")
                             .c_str()),
                  0);
        // Three full channel buffers and a short fourth, so a download covers both whole buffers
        // and a partial last one.
        download = Pattern(3 * kChannelBufferSize + 1234, 7);
        std::ofstream(folder + "/anon/f.bin", std::ios::binary) << download;
        port = vltest::FreePort();
        std::ofstream conf(folder + "/ftp.conf");
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
             << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                "write_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_root="
             << folder << "/anon\nsecure_chroot_dir=" << folder
             << "/empty\nseccomp_sandbox=NO\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file="
             << folder << "/c.pem\nrsa_private_key_file=" << folder << "/k.pem\n";
        // Closing flushes the configuration to disk before the server starts and reads it.
        conf.close();
        // Capping the server is enough, since the handshake settles on a version both sides
        // accept. The variable is set only around the spawn, so that the limit is meant for the
        // server and not for this process.
        if (GetParam().tls12) {
            std::ofstream(folder + "/tls12.cnf")
                << "openssl_conf=o\n[o]\nssl_conf=s\n[s]\nsystem_default=d\n[d]\nMaxProtocol=TLSv1.2\n";
            setenv("OPENSSL_CONF", (folder + "/tls12.cnf").c_str(), 1);
        }
        server = vltest::SpawnServer({"/usr/sbin/vsftpd", folder + "/ftp.conf"});
        unsetenv("OPENSSL_CONF");
        ASSERT_GT(server, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port));
        // The server's own certificate is the trusted root, so verification stays on.
        setenv("SSL_CERT_FILE", (folder + "/c.pem").c_str(), 1);
    }

    // The order matters: a running task still uses the channel, so it is aborted and waited for
    // before the channel is disposed of. The command connection goes after that, because the data
    // connection's record points to its TLS context.
    void TearDown() override {
        if (channel != nullptr) {
            if (ChannelTasksRunning(channel))
                TransferChannelAbort(channel, userCanceledErr);
            WaitForTasks();
            TransferChannelDispose(channel);
        }
        ControlConnectionDispose(control);
        vltest::StopServer(server);
        unsetenv("SSL_CERT_FILE");
        system(("rm -rf " + folder).c_str());
    }

    // Up to 60000 sleeps of a millisecond, about a minute at least; a task still running then
    // fails the test instead of hanging it.
    void WaitForTasks() {
        for (int i = 0; i < 60000 && ChannelTasksRunning(channel); ++i)
            usleep(1000);
        ASSERT_FALSE(ChannelTasksRunning(channel));
    }

    // The last line of the next whole reply (multi-line replies included).
    std::string Reply() {
        for (;;) {
            // One read may bring several replies, such as a 150 and its 226, so whatever follows
            // the line taken stays in pending for the next call.
            size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                // Three digits and a space end a reply: "220-Hello" is skipped and "220 Ready" is
                // returned.
                if (line.size() >= 4 && isdigit(line[0]) && line[3] == ' ')
                    return line;
                continue;
            }
            char buffer[512];
            SInt32 count = 0;
            OSStatus status = ControlConnectionRead(control, buffer, sizeof buffer, count);
            // Callers compare the first three characters with a reply code, so this text fails
            // their check and also shows the error in the output.
            if (status != noErr)
                return "read failed " + std::to_string(status);
            pending.append(buffer, size_t(count));
            if (count == 0)
                usleep(1000);
        }
    }

    std::string Command(const std::string& command) {
        std::string line = command + "\r\n";
        OSStatus status = noErr;
        size_t sent = 0;
        // A write may take only part of the line or none of it; sent advances by what was taken,
        // and the next try goes on from there.
        while (sent < line.size() && (status == noErr || status == kControlWouldBlock)) {
            SInt32 written = 0;
            status = ControlConnectionWrite(control, line.data() + sent, SInt32(line.size() - sent), written);
            sent += size_t(written);
            if (status == kControlWouldBlock)
                usleep(1000);
        }
        if (status != noErr)
            return "write failed " + std::to_string(status);
        return Reply();
    }

    // The assertions only return from this method, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void LogIn() {
        ASSERT_EQ(ControlConnectionCreate(control, String255("127.0.0.1"), UInt16(port)), noErr);
        Boolean finished = false;
        OSStatus status = noErr;
        while (!finished) {
            status = ControlConnectionIsConnected(control, finished);
            usleep(1000);
        }
        ASSERT_EQ(status, noErr);
        ASSERT_EQ(Reply().substr(0, 3), "220");
        ASSERT_EQ(Command("AUTH TLS").substr(0, 3), "234");
        ASSERT_EQ(ControlConnectionStartTLS(control, true), noErr);
        // A result of 1 means the handshake is still under way; any other value ends the loop and
        // must be noErr.
        while ((status = ControlConnectionHandshake(control)) == 1)
            usleep(1000);
        ASSERT_EQ(status, noErr);
        ASSERT_EQ(ControlConnectionVerifyHost(control), kHostCheckPassed);
        // The answer is 230 at once, without a PASS command, because the configuration sets
        // no_anon_password.
        ASSERT_EQ(Command("USER anonymous").substr(0, 3), "230");
        // The protocol wants PBSZ before PROT, and PROT P is what puts TLS on the data
        // connections.
        ASSERT_EQ(Command("PBSZ 0").substr(0, 3), "200");
        ASSERT_EQ(Command("PROT P").substr(0, 3), "200");
        ASSERT_EQ(Command("TYPE I").substr(0, 3), "200");
        ASSERT_EQ(TransferChannelCreate(channel), noErr);
    }

    // Sets up the data connection of the next transfer: passive always
    // connects to the command connection's peer, active announces the local
    // address of the command connection.
    void StartData(bool passive, bool receive) {
        if (passive) {
            std::string reply = Command("PASV");
            ASSERT_EQ(reply.substr(0, 3), "227") << reply;
            UInt32 address = 0;
            UInt16 dataPort = 0;
            // Only the port is used from the reply; the address is parsed and then left aside for
            // the command connection's peer.
            ASSERT_EQ(ParsePasvReply(String2502(reply), address, dataPort), 0);
            UInt32 peer = 0;
            ASSERT_EQ(ControlConnectionRemoteAddress(control, peer), noErr);
            OSStatus status = receive ? DataReceivePassive(channel, peer, dataPort, control, true)
                                      : DataSendPassive(channel, peer, dataPort, control, true);
            ASSERT_EQ(status, noErr);
        } else {
            int listening = -1;
            UInt16 dataPort = 0;
            // The socket must be listening before its port is announced, since the server may
            // connect as soon as the transfer command arrives.
            ASSERT_EQ(DataListen(listening, dataPort), noErr);
            UInt32 local = 0;
            ASSERT_EQ(ControlConnectionLocalAddress(control, local), noErr);
            ASSERT_EQ(Command(BuildEprtCommand(local, dataPort).Str()).substr(0, 3), "200");
            OSStatus status = receive ? DataReceiveActive(channel, listening, control, true)
                                      : DataSendActive(channel, listening, control, true);
            ASSERT_EQ(status, noErr);
            // The endpoint has taken over the socket, so the caller must hold nothing it could
            // close a second time.
            EXPECT_EQ(listening, -1);
        }
    }

    std::string Retrieve(bool passive) {
        // The receive task counts from startPosition, and an earlier upload leaves it at that
        // upload's end, 200000 after a 200000-byte Store.
        channel->startPosition = 0;
        StartData(passive, true);
        std::string reply = Command("RETR f.bin");
        EXPECT_EQ(reply.substr(0, 3), "150") << reply;
        std::string data;
        for (;;) {
            SInt32 kind = 0;
            ChannelBuffer* buffer = nullptr;
            ChannelGetFullBuffer(channel, kind, buffer);
            if (kind != kChannelBuffer)
                break;
            data.append(reinterpret_cast<char*>(buffer->data), buffer->length);
            // The buffer has to go back, or the receive task runs out of free ones and stalls.
            ChannelReleaseBuffer(channel, buffer);
        }
        WaitForTasks();
        // The loop ends on an abort as well as on a normal end, so the status tells a whole
        // download from a broken one.
        EXPECT_EQ(ChannelStatus(channel), noErr);
        EXPECT_EQ(Reply().substr(0, 3), "226");
        return data;
    }

    std::string Store(bool passive, const std::string& name, const std::string& bytes) {
        channel->startPosition = 0;
        StartData(passive, false);
        std::string reply = Command("STOR pub/" + name);
        EXPECT_EQ(reply.substr(0, 3), "150") << reply;
        SInt64 position = 0;
        for (size_t offset = 0; offset < bytes.size(); offset += kChannelBufferSize) {
            ChannelBuffer* buffer = nullptr;
            ChannelGetFreeBuffer(channel, buffer);
            if (buffer == nullptr)
                break;
            buffer->length = UInt32(std::min<size_t>(kChannelBufferSize, bytes.size() - offset));
            std::memcpy(buffer->data, bytes.data() + offset, buffer->length);
            position += buffer->length;
            // The send task copies this position into the channel once the buffer is written, so
            // it must be the running total and not the buffer's own length.
            buffer->endPosition = position;
            ChannelPostFullBuffer(channel, buffer);
        }
        // The end message makes the send task exchange close notifies and close the socket, which
        // tells the server that the upload is complete.
        ChannelPostEnd(channel);
        WaitForTasks();
        EXPECT_EQ(ChannelStatus(channel), noErr);
        return Reply();
    }

    std::string folder;
    int port = 0;
    pid_t server = -1;
    std::string download;
    // Bytes read from the command connection that Reply has not yet consumed.
    std::string pending;
    ControlConnection* control = nullptr;
    TransferChannel* channel = nullptr;
};

} // namespace

TEST_P(VsftpdTest, RetrieveAndStoreResumeTheCommandSessionPassiveAndActive) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // All four transfers share one login and one channel, so each later data connection must
    // resume the session again. Seeds and names differ by mode, so one upload cannot pass for the
    // other.
    for (bool passive : {true, false}) {
        EXPECT_TRUE(Retrieve(passive) == download) << (passive ? "passive" : "active");
        std::string upload = Pattern(200000, passive ? 1 : 2);
        std::string name = passive ? "p.bin" : "a.bin";
        EXPECT_EQ(Store(passive, name, upload).substr(0, 3), "226");
        EXPECT_TRUE(ReadFile(folder + "/anon/pub/" + name) == upload) << name;
    }
}

TEST_P(VsftpdTest, UploadsEndWholeWhenTheTLSCloseFinishesFirst) {
    // A data socket closed before both close notifies passed loses the
    // upload's tail under TLS 1.3, which the server reports as 426.
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // Whether a tail is lost depends on timing, so 1 MiB (1048576 bytes) is sent twenty times,
    // each with its own seed and file name; the first failure stops the loop.
    for (int i = 0; i < 20; ++i) {
        std::string upload = Pattern(1 << 20, unsigned(i));
        std::string name = "u" + std::to_string(i);
        ASSERT_EQ(Store(true, name, upload).substr(0, 3), "226") << i;
        ASSERT_TRUE(ReadFile(folder + "/anon/pub/" + name) == upload) << i;
    }
}

// Each test runs once with the server's default protocol limit and once capped at TLS 1.2; the
// lambda ends the test names in TLS13 or TLS12 instead of an index.
INSTANTIATE_TEST_SUITE_P(TLSVersions, VsftpdTest,
                         ::testing::Values(Variant{"TLS13", false}, Variant{"TLS12", true}),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });
