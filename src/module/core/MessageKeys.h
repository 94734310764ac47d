#pragma once
// The keys of the screen's message list, one name each: every text the screen shows is asked for
// through one of these, so a mistyped key does not compile, and the list refuses a key it does
// not hold in debug builds and in tests (TMessages::setRefuseUnknownKeys). core/Records.cpp
// fills the list under the same names. Keys match in any letter case, so the routines that ask
// for "NmInt_inf", "Bairro_N_cad" or "Funcionario" receive the entries spelled as below.

namespace Cli_klv40317::keys {

inline constexpr char IncOk[] = "Inc_Ok";
inline constexpr char InscInf[] = "Insc_inf";
inline constexpr char InscCad[] = "Insc_cad";
inline constexpr char InscInv[] = "Insc_inv";
inline constexpr char InscCliInf[] = "InscCli_inf";
inline constexpr char RazNInf[] = "RAZ_N_INF";
inline constexpr char FantNInf[] = "FANT_N_INF";
inline constexpr char PaisInf[] = "Pais_inf";
inline constexpr char PaisNCad[] = "Pais_N_cad";
inline constexpr char EstadoInf[] = "Estado_inf";
inline constexpr char EstadoNCad[] = "Estado_N_cad";
inline constexpr char MunicipioInf[] = "Municipio_Inf";
inline constexpr char MunicipioNCad[] = "Municipio_N_cad";
inline constexpr char BairroInf[] = "Bairro_inf";
inline constexpr char BairroNCad[] = "Bairro_N_Cad";
inline constexpr char EnderecoInf[] = "Endereco_inf";
inline constexpr char TeleInf[] = "Tele_inf";
inline constexpr char NmIntInf[] = "NmInt_Inf";
inline constexpr char NivelIntInf[] = "NivelInt_Inf";
inline constexpr char Gerente[] = "GERENTE";
inline constexpr char Presidente[] = "PRESIDENTE";
inline constexpr char Outros[] = "OUTROS";
inline constexpr char Diretor[] = "DIRETOR";
inline constexpr char Funcionario[] = "FUNCIONARIO";
inline constexpr char DataInv[] = "Data_Inv";
inline constexpr char DataNascInv[] = "DataNasc_Inv";

}  // namespace Cli_klv40317::keys
