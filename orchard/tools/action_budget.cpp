// Prints the action circuit's budget: columns, queries, rows per lane and
// the proof's length for 1 to 8 actions against 2720 + 2272 n bytes. Exits
// with 1 when the circuit breaks a rule the fixed length relies on (more
// rows than the table has, more bytes than the budget, a rotation other
// than 0 and +1). Builds the keys, about a second.
//
//   build/orchard/zuv-action-budget
#include <cstdio>
#include <map>
#include <string>

#include "orchard/circuit_action.hpp"
#include "zk/proof_layout.hpp"

namespace {

using namespace zuv;
using namespace zuv::orchard::circuit;

// Label for a column kind in the query table; "?" covers any value outside the three cases.
const char* kind_name(zk::ColumnKind k) {
  switch (k) {
    case zk::ColumnKind::advice:
      return "advice";
    case zk::ColumnKind::fixed:
      return "fixed";
    case zk::ColumnKind::instance:
      return "instance";
  }
  return "?";
}

}  // namespace

int main() {
  bool ok = true;
  const ActionCircuit& circuit = ActionCircuit::get();
  const zk::ConstraintSystem& cs = circuit.cs();
  const zk::ProvingKey& pk = action_proving_key();
  const zk::VerifyingKey& vk = pk.vk;

  std::size_t simple = 0;
  // Counts the selectors the system reports as simple. The fixed-column count is printed twice,
  // once from cs and once from the verifying key's system, where selectors have become fixed
  // columns.
  for (std::size_t i = 0; i < cs.num_selectors(); ++i) simple += cs.is_simple(static_cast<std::uint32_t>(i)) ? 1 : 0;
  std::printf("columns\n");
  std::printf("  advice %zu, instance %zu, fixed %zu before selectors and %zu after combining %zu selectors\n",
              cs.num_advice(), cs.num_instance(), cs.num_fixed(), vk.cs.num_fixed(), simple);
  std::printf("  equality %zu (%zu permutation products of %zu), lookups %zu, gates %zu, degree %u\n",
              cs.equality().size(), cs.permutation_chunks(), cs.permutation_chunk(), cs.lookups().size(),
              cs.gates().size(), cs.degree());

  std::printf("queries (rotations: column)\n");
  std::map<std::string, std::string> rotations;
  for (const auto& q : vk.cs.queries()) {
    // Groups rotations by kind and column name; std::map sorts the printed lines by that key, and
    // each column's rotations are joined with ", " in query order.
    std::string& r = rotations[std::string(kind_name(q.column.kind)) + " " + vk.cs.name_of(q.column)];
    r += (r.empty() ? "" : ", ") + std::to_string(q.rotation);
    // Advice and fixed columns may only be queried at rotation 0 or +1; instance columns are
    // exempt.
    if (q.rotation != 0 && q.rotation != 1 && q.column.kind != zk::ColumnKind::instance) ok = false;
  }
  for (const auto& [column, r] : rotations) std::printf("  %-5s %s\n", r.c_str(), column.c_str());

  ActionValues values;
  // Sets the five points to the Pallas generator and leaves the other fields at their defaults, so
  // that an assignment can be built and its rows counted.
  values.g_d_old = values.pk_d_old = values.ak = values.g_d_new = values.pk_d_new =
      AffinePoint::of(pasta::PallasPoint::generator());
  const ActionAssignment a = circuit.synthesize(plan_action(values));
  const std::size_t usable = a.asg->usable_rows();
  std::printf("rows (k = %u, %zu usable)\n", kActionK, usable);
  std::printf("  left a0-a4 %zu, right a5-a9 %zu, wide a0-a9 %zu from row %zu, range a10 %zu\n", a.rows.left,
              a.rows.right, a.rows.wide, kWideStart, a.rows.range);
  std::printf("  used %zu, spare %zu\n", a.rows.used, usable - a.rows.used);
  // Fails when the assignment needs more rows than are usable, or when either narrow lane runs
  // past kWideStart, where the wide rows begin.
  if (a.rows.used > usable || a.rows.left > kWideStart || a.rows.right > kWideStart) ok = false;

  std::printf("length (bytes: proof + zero padding = budget)\n");
  for (std::size_t n = 1; n <= 8; ++n) {
    const zk::ProofLayout layout = zk::proof_layout(vk, n);
    const std::size_t budget = orchard::proof_size(n);
    std::printf("  n = %zu: %3zu points + %3zu scalars = %5zu + %4zu = %5zu\n", n, layout.points(), layout.scalars(),
                layout.bytes(), budget - std::min(budget, layout.bytes()), budget);
    if (layout.bytes() > budget) ok = false;
  }
  // Treats the length as affine in n. With L(1) and L(2), the slope is L(2) - L(1) and the
  // constant is 2 L(1) - L(2); for example, 5000 and 7300 give 2700 + 2300 n.
  const std::size_t one = zk::proof_length(vk, 1), two = zk::proof_length(vk, 2);
  std::printf("  %zu + %zu n bytes before padding\n", 2 * one - two, two - one);
  std::printf("%s\n", ok ? "within budget" : "OVER BUDGET");
  // Exit status 1 on any broken rule, so a script can fail on it.
  return ok ? 0 : 1;
}
