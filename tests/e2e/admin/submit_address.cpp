// submit_address PORT LINE: the screen's load and a submission against a running server, read
// back; exit 0 when the server stored LINE. The packaged-install script's submission.

#include "Submission.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    using namespace klv::admintest;
    using klv::testsupport::rpcCall;
    if (argc != 3) {
        std::fprintf(stderr, "uso: submit_address PORTA LINHA\n");
        return 2;
    }
    try {
        const int port = std::atoi(argv[1]);
        const auto load = rpcCall(port, "GetEndeClie", budgetKeys());
        if (!load.ok) {
            std::fprintf(stderr, "GetEndeClie: %s\n", load.error.message.c_str());
            return 1;
        }
        const auto submit =
            rpcCall(port, "SetCliente", json::array{addressChange(load.value.as_array().at(0), argv[2]), nullptr});
        if (!submit.ok) {
            std::fprintf(stderr, "SetCliente: %s\n", submit.error.message.c_str());
            return 1;
        }
        const std::string stored = addressLine(rpcCall(port, "GetEndeClie", budgetKeys()));
        if (stored != argv[2]) {
            std::fprintf(stderr, "lido de volta: %s\n", stored.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
