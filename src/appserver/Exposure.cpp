/*
 * Decides from the host, the TLS certificate setting and the existence of operators whether the
 * server may listen. checkExposure takes the operators' existence as a flag, so it needs no
 * database itself. It sets at most one of refusal and warning.
 */
#include "Exposure.h"

#include "auth/Operators.h"

#include "storage/Database.h"

#include <arpa/inet.h>

#include <cstring>

namespace klv::appserver {

bool isLoopback(const std::string& host)
{
    in_addr v4{};
    // s_addr is in network order; after ntohl the top byte is the first octet.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // A host name such as "localhost" parses as neither family, so it counts as not loopback.
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    // A mapped address keeps its IPv4 part in bytes 12 to 15.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool operatorsExist(Connection& c)
{
    return auth::anyOperator(c);
}

Exposure checkExposure(const Options& o, bool anyOperator)
{
    const bool tls = !o.tlsCertificate.empty();
    // Any one of the three closes it: a certificate is enough on a network address without
    // operators.
    const bool open = !isLoopback(o.http.host) && !tls && !anyOperator;
    Exposure e;
    if (open && !o.insecureNetwork)
        e.refusal = "recusado: escutar em " + o.http.host +
                    ", fora do loopback, sem TLS e sem nenhum operador deixaria qualquer um na rede ler e alterar "
                    "os dados dos clientes. Configure o TLS ([tls] certificate= e private_key=, ou --tls-certificate "
                    "e --tls-key) ou cadastre um operador (klv-appserver operator add NOME --role operador); "
                    "numa rede de confiança, --insecure-network aceita assim mesmo";
    else if (open)
        e.warning = "atenção: --insecure-network: escutando em " + o.http.host +
                    " sem TLS e sem operadores; qualquer um que alcance esta porta lê e altera os dados dos clientes";
    else if (o.insecureNetwork)
        e.warning = "atenção: --insecure-network dado, mas sem efeito aqui (loopback, TLS ou operadores já protegem "
                    "esta porta)";
    return e;
}

}  // namespace klv::appserver
