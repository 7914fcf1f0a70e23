"""The formula language, in the grammar tool's notation."""

EXPRESSION_GRAMMAR = r"""
// START
?start: expression

// EXPRESSIONS
?expression: expression "if" expression "else" expression -> conditional
           | disjunction

?disjunction: disjunction ("or" disjunction)+ -> logical_or
            | conjunction

?conjunction: conjunction ("and" conjunction)+ -> logical_and
            | inversion

?inversion: "not" inversion -> atom_not
          | comparison

?comparison: comparison "==" comparison -> comparison_equal
           | comparison "!=" comparison -> comparison_not_equal
           | comparison "<=" comparison -> comparison_less_equal
           | comparison "<" comparison -> comparison_less_than
           | comparison ">=" comparison -> comparison_greater_equal
           | comparison ">" comparison -> comparison_greater_than
           | comparison "not" "in" comparison -> within_not_in
           | comparison "in" comparison -> within_in
           | sum

// ARITHMETIC OPERATORS
?sum: sum "+" term -> add
    | sum "-" term -> sub
    | term

?term: term "*" factor -> mul
     | term "/" factor -> div
     | term "//" factor -> floor_div
     | term "%" factor -> mod
     | factor

?factor: "+" factor -> atom_pos
       | "-" factor -> atom_neg
       // | power
       | func_call

// ?power: atom "**" factor
//       | atom

?func_call: NAME "(" arguments ")" -> function
          | atom

// PRIMITIVES
?atom: NAME -> cpp_var
     | ESCAPED_STRING_SINGLE -> str_var
     | ESCAPED_STRING_BACKTICKS -> str_var
     | "True" -> true
     | "False" -> false
     | "None" -> null
     | ESCAPED_STRING_DOUBLE -> string
     | NUMBER -> number
     | "(" expression ")"
     | list

list: "[" arguments "]" -> array

?arguments: argument_items?

argument_items: expression ("," expression)* -> arguments_list

// COMMON TOKENS
ESCAPED_STRING_SINGLE: "'" _STRING_ESC_INNER "'"
ESCAPED_STRING_BACKTICKS: "`" _STRING_ESC_INNER "`"

%import common.CNAME -> NAME
%import common.NUMBER
%import common.ESCAPED_STRING -> ESCAPED_STRING_DOUBLE
%import common._STRING_ESC_INNER
%import common.WS_INLINE
%ignore WS_INLINE
"""
