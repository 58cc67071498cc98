/*
 * A TlsIdentity builds an EC P-256 key and a certificate in its constructor, exports the
 * certificate as PEM for the client and keeps one server SSL_CTX. channels() then gives the
 * loopback server a factory that wraps each accepted socket in a TlsChannel, which runs the
 * handshake in its constructor. The identity owns the key, certificate and context and frees them
 * on destruction; the factory captures this, so the identity must outlive the server using it.
 */
#pragma once
// TLS for the loopback test server: a self-signed certificate for one host name, made at run time, and
// the channel that serves a connection through it. The client trusts the certificate's PEM text.
#include "tests/support/LoopbackHttpServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <stdexcept>
#include <sys/time.h>

namespace qrvtest
{

class TlsIdentity
{
public:
    explicit TlsIdentity(const std::string& iHost)
    {
        // TLS writes go through write(): a client that left must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        fKey = EVP_EC_gen("P-256");
        fCert = X509_new();
        // The value 2 means X.509 version 3, the version that allows extensions such as the
        // subject alternative name.
        X509_set_version(fCert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(fCert), 1);
        // Valid from an hour before creation to a day after it.
        X509_gmtime_adj(X509_getm_notBefore(fCert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(fCert), 24 * 3600);
        X509_set_pubkey(fCert, fKey);
        X509_NAME* name = X509_get_subject_name(fCert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(iHost.c_str()), -1, -1, 0);
        // Issuer equals subject: the certificate is self-signed.
        X509_set_issuer_name(fCert, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, fCert, fCert, nullptr, nullptr, 0);
        // The host also goes into the subject alternative name as a DNS name, the field clients
        // match the host against.
        X509_EXTENSION* altName =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, ("DNS:" + iHost).c_str());
        X509_add_ext(fCert, altName, -1);
        X509_EXTENSION_free(altName);
        if (!fKey || X509_sign(fCert, fKey, EVP_sha256()) == 0)
            throw std::runtime_error("test certificate not made");

        BIO* pem = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(pem, fCert);
        char* text = nullptr;
        // The memory BIO's data is not NUL-terminated, so the PEM text is copied by length before
        // the BIO is freed.
        const long length = BIO_get_mem_data(pem, &text);
        fPem.assign(text, static_cast<size_t>(length));
        BIO_free(pem);

        fContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(fContext, fCert);
        SSL_CTX_use_PrivateKey(fContext, fKey);
    }
    ~TlsIdentity()
    {
        SSL_CTX_free(fContext);
        X509_free(fCert);
        EVP_PKEY_free(fKey);
    }
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    const std::string& certificatePem() const { return fPem; }

    // The server's channel maker: a handshake per connection (bounded by a receive limit).
    LoopbackHttpServer::ChannelMaker channels() const
    {
        // Captures this: the identity must still exist whenever the server calls the factory.
        return [this](int iSocket) -> std::unique_ptr<Channel>
        {
            // A two-second receive timeout bounds a handshake or read with a client that sends
            // nothing.
            const timeval limit{2, 0};
            ::setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            auto channel = std::make_unique<TlsChannel>(iSocket, SSL_new(fContext));
            // A failed handshake yields null, and the discarded channel's destructor frees its
            // SSL.
            return channel->accepted() ? std::move(channel) : nullptr;
        };
    }

private:
    class TlsChannel : public Channel
    {
    public:
        TlsChannel(int iSocket, SSL* iSsl) : Channel(iSocket), fSsl(iSsl)
        {
            SSL_set_fd(fSsl, iSocket);
            // SSL_accept returns 1 only for a completed handshake.
            fAccepted = SSL_accept(fSsl) == 1;
        }
        ~TlsChannel() override { SSL_free(fSsl); }
        bool accepted() const { return fAccepted; }
        ssize_t receive(char* oData, size_t iSize) override
        {
            const int got = SSL_read(fSsl, oData, static_cast<int>(iSize));
            // Zero, a closed connection, and negative errors both become -1.
            return got > 0 ? got : -1;
        }
        ssize_t send(const char* iData, size_t iSize) override
        {
            const int done = SSL_write(fSsl, iData, static_cast<int>(iSize));
            return done > 0 ? done : -1;
        }
        // Reports decrypted bytes held inside SSL, which a wait on the socket alone would not
        // show.
        bool hasBuffered() override { return SSL_pending(fSsl) > 0; }

    private:
        SSL* fSsl;
        bool fAccepted = false;
    };

    EVP_PKEY* fKey = nullptr;
    X509* fCert = nullptr;
    SSL_CTX* fContext = nullptr;
    std::string fPem;
};

} // namespace qrvtest
