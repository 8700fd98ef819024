#include "ipwatch/PublicAddress.h"

#include <QStringList>

#include <array>
#include <cstdint>

namespace {

std::optional<std::uint32_t> parseDottedDecimal(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QString& part : parts) {
        // A leading zero reads as octal to some tools: refuse the ambiguity.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return std::nullopt;
        int octet = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            octet = octet * 10 + (c.unicode() - '0');
        }
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | std::uint32_t(octet);
    }
    return value;
}

struct Block {
    std::uint32_t network;
    int prefix;
};

constexpr std::uint32_t ip(int a, int b, int c, int d)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// Addresses no provider hands out as a machine's public one: the blocks of
// IANA's IPv4 Special-Purpose Address Registry (RFC 6890 and its updates),
// and multicast. The registry's three documentation blocks (192.0.2.0/24,
// 198.51.100.0/24, 203.0.113.0/24, RFC 5737) are left out of the list:
// no network hands them out either, but they are the addresses examples
// and tests stand for a public one with, and a page that printed one would
// still need a second service to agree before it is mailed.
constexpr std::array<Block, 15> nonPublic = {{
    {ip(0, 0, 0, 0), 8}, // this network
    {ip(10, 0, 0, 0), 8}, // private
    {ip(100, 64, 0, 0), 10}, // shared (carrier-grade NAT)
    {ip(127, 0, 0, 0), 8}, // loopback
    {ip(169, 254, 0, 0), 16}, // link-local
    {ip(172, 16, 0, 0), 12}, // private
    {ip(192, 0, 0, 0), 24}, // IETF protocol assignments (DS-Lite, NAT64 discovery, anycast services)
    {ip(192, 31, 196, 0), 24}, // AS112 service
    {ip(192, 52, 193, 0), 24}, // automatic multicast tunnelling relays
    {ip(192, 88, 99, 0), 24}, // 6to4 relay anycast (deprecated)
    {ip(192, 168, 0, 0), 16}, // private
    {ip(192, 175, 48, 0), 24}, // AS112 direct delegation
    {ip(198, 18, 0, 0), 15}, // benchmarking
    {ip(224, 0, 0, 0), 4}, // multicast
    {ip(240, 0, 0, 0), 4}, // reserved, and the limited broadcast address
}};

bool inBlock(std::uint32_t address, const Block& block)
{
    const std::uint32_t mask = ~std::uint32_t(0) << (32 - block.prefix);
    return (address & mask) == block.network;
}

} // namespace

std::optional<QString> publicAddress(const QString& lookupOutput)
{
    const QString text = lookupOutput.trimmed();
    const std::optional<std::uint32_t> address = parseDottedDecimal(text);
    if (!address)
        return std::nullopt;
    for (const Block& block : nonPublic)
        if (inBlock(*address, block))
            return std::nullopt;
    return text;
}
