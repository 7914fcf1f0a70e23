/*
 * Registers every function of the list module with the registry. Each row pairs a public name with
 * its signature and the body that implements it.
 */
#include "functions/list/functions.hpp"
#include "functions/modules.hpp"

namespace expr::functions {

void register_list(Registry& registry) {
  using namespace list_detail;  // NOLINT: the table names every body of the module
  // The table has static storage, so it is built on the first call only and its rows stay valid
  // after this function returns; registry.add receives the whole array in one call.
  static const Row rows[] = {
      {"slice", &k_slice, func_slice},
      {"where_np", &k_where_np, func_where_np},
      {"map", &k_map, func_map},
      {"filter", &k_filter, func_filter},
      {"shift", &k_shift, func_shift},
      {"len", &k_len, func_len},
      {"count", &k_count, func_count},
      {"unique", &k_unique, func_unique},
      {"sort", &k_sort, func_sort},
      {"top", &k_top, func_top},
      {"bottom", &k_bottom, func_bottom},
      {"at", &k_at, func_at},
      {"apply", &k_apply, func_apply},
      {"first", &k_first, func_first},
      {"last", &k_last, func_last},
      {"concatenate", &k_concatenate, func_concatenate},
      {"all", &k_all, func_all},
      {"any", &k_any, func_any},
      {"tile", &k_tile, func_tile},
      {"repeat", &k_repeat, func_repeat},
      {"delete", &k_delete, func_delete},
      {"insert", &k_insert, func_insert},
      {"append", &k_append, func_append},
      {"resize", &k_resize, func_resize},
      {"trim", &k_trim, func_trim},
      {"flip", &k_flip, func_flip},
      {"roll", &k_roll, func_roll},
      {"group_by", &k_group_by, func_group_by},
  };
  registry.add(rows);
}

}  // namespace expr::functions
