#pragma once
// The prover's evaluator of a circuit's gates and lookup inputs over the
// extended coset. The expressions are compiled once into a flat program
// (shared subexpressions computed once, registers reused after their last
// use) and run over chunks of coset points on the worker pool: each
// instruction sweeps a whole chunk, which keeps the inner loops tight.
//
// For each coset point the program yields, for one circuit instance,
//   gates:   acc = acc * y + c for every gate constraint c, in order, and
//   lookups: for each lookup, its inputs compressed as sum theta^(m-1-i) a_i.
// Results do not depend on the number of threads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zk/constraint_system.hpp"

namespace zuv::zk {

// Where the program reads columns: each span holds one column's values on
// the extended coset (size E). A query at rotation r reads index
// (i + r * E / n) mod E.
struct CosetColumns {
  std::span<const std::vector<Fp>> advice, fixed, instance;
  std::size_t extended_n = 0;
  std::size_t rotation_step = 0;  // E / n
};

class Evaluator {
 public:
  // `cs` must have no selectors left (after selector combining).
  explicit Evaluator(const ConstraintSystem& cs);

  // gates: E values; on entry the running accumulator (zeros to start), on
  // return acc * y^c + the Horner sum of this instance's c gate constraints.
  // lookup_inputs: one E-sized vector per lookup, overwritten.
  void evaluate(const CosetColumns& cols, const Fp& y, const Fp& theta, std::span<Fp> gates,
                std::vector<std::vector<Fp>>& lookup_inputs) const;

  // The same program at one point, for the verifier: query_values[i] is the
  // value of queries()[i]. Returns the Horner sum of the gate constraints
  // (from zero); lookup_inputs (one per lookup) receives the compressed inputs.
  Fp evaluate_point(std::span<const Fp> query_values, const Fp& y, const Fp& theta,
                    std::span<Fp> lookup_inputs) const;
  // The queries the program reads, in the order evaluate_point takes their values.
  std::vector<Query> queries() const;

  std::size_t instructions() const { return program_.size(); }
  std::size_t registers() const { return registers_; }

 private:
  enum class Op : std::uint8_t { query, constant, add, sub, mul, neg, scale, gate_acc, lookup_acc };
  struct Instr {
    Op op;
    std::uint32_t dst = 0, a = 0, b = 0;  // registers; b also indexes constants_, queries_ or lookups
  };
  struct LoadedQuery {
    ColumnKind kind;
    std::uint32_t column;
    std::int32_t rotation;
  };
  // The expressions in SSA form: values (ops with their operand values, or
  // the constant / query index in b) and steps (ops produce a value; the
  // gate and lookup sinks consume one).
  struct Value {
    Op op;
    std::uint32_t a = 0, b = 0;
  };
  struct Step {
    Op op;
    std::uint32_t value;
    std::uint32_t lookup = 0;
  };
  // The program from the SSA steps: each value in a register, handed back
  // after the value's last use.
  void assign_registers(const std::vector<Value>& values, const std::vector<Step>& steps);

  std::vector<Instr> program_;
  std::vector<Fp> constants_;
  std::vector<LoadedQuery> queries_;
  std::size_t registers_ = 0;
  std::size_t lookups_ = 0;
};

}  // namespace zuv::zk
