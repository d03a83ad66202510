/*
 * Splits a row at its '+' and creates lab certificates when anything follows the scheme; that
 * pointer being set is what makes accepter() add the TLS options.
 */
#include "SchemeRow.h"

namespace nettest {

namespace {
constexpr const char* tlsSuffix = "+tls";
}

SchemeRow::SchemeRow(const std::string& row) : scheme_(row.substr(0, row.find('+')))
{
    // "socket+tls" has 10 characters against 6 for "socket".
    if (row.size() > scheme_.size()) certificates_ = std::make_unique<LabCertificates>();
}

Ser2netProcess::Accepter SchemeRow::accepter(const char* lineOptions) const
{
    if (!tls()) return {scheme_, lineOptions};
    return {scheme_, lineOptions, certificates_->sslOptions(LabCertificates::server, true),
            certificates_->authDirectory()};
}

std::string SchemeRow::name(const std::string& row)
{
    std::string scheme = row.substr(0, row.find('+'));
    std::string text = scheme == "rfc2217" ? "Rfc2217" : "Socket";
    return row == scheme + tlsSuffix ? text + "Tls" : text;
}

}  // namespace nettest
