/*
 * Adds, lists or revokes operators from the command's words: the first selects the action, and
 * their number must fit it exactly. What fits no action, an empty command included, reaches the
 * usage error at the end. A normal return gives 1 only when revoke finds nothing to revoke, and 0
 * otherwise.
 */
#include "admin/Commands.h"

#include "auth/Operators.h"

#include <iomanip>

namespace klv::appserver::admin {

int operatorCommand(Connection& c, const Options& o, std::ostream& out)
{
    const auto& args = o.commandArgs;
    const std::string what = args.empty() ? "" : args[0];
    if (what == "add" && args.size() == 2) {
        const auto role = auth::roleNamed(o.admin.role);
        // The role and then the name are checked before addOperator runs, so a bad role creates
        // nothing.
        if (!role)
            throw UsageError("operator add espera --role operador ou --role leitura");
        auth::checkOperatorName(args[1]);
        const std::string key = auth::addOperator(c, args[1], *role);
        // The key goes on a line of its own, the last, so it can be copied without the text around
        // it; list shows only the prefix.
        out << "Operador " << args[1] << " criado com o papel " << auth::roleName(*role) << ".\n"
            << "Guarde a chave da linha abaixo (no arquivo key_file= do desktop): ela não será mostrada de novo.\n"
            << key << "\n";
        return 0;
    }
    if (what == "revoke" && args.size() == 2) {
        if (!auth::revokeOperator(c, args[1])) {
            out << "Nenhum operador " << args[1] << " com chave válida.\n";
            return 1;
        }
        out << "Chave do operador " << args[1] << " revogada; os servidores a recusam em até 2 segundos.\n";
        return 0;
    }
    if (what == "list" && args.size() == 1) {
        const auto list = auth::listOperators(c);
        if (list.empty()) {
            out << "Nenhum operador: o servidor aceita chamadas sem chave.\n";
            return 0;
        }
        out << std::left << std::setw(24) << "NOME" << std::setw(10) << "PAPEL" << std::setw(10) << "PREFIXO"
            << std::setw(21) << "CRIADO (UTC)" << std::setw(21) << "ÚLTIMO USO (UTC)"
            << "REVOGADO (UTC)\n";
        // setw holds for the next value only and is repeated; std::left, set with the heading,
        // stays in force.
        for (const auto& op : list)
            out << std::setw(24) << op.name << std::setw(10) << op.role << std::setw(10) << op.prefix << std::setw(21)
                << op.createdAt << std::setw(21) << op.lastUsedAt.value_or("-") << op.revokedAt.value_or("-") << "\n";
        return 0;
    }
    throw UsageError("uso: operator add NOME --role operador|leitura | operator list | operator revoke NOME");
}

}  // namespace klv::appserver::admin
