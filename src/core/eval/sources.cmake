target_sources(expr_core PRIVATE
)
