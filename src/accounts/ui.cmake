# The account editor: its rules and the login test without widgets (they run the POP3 and SMTP
# sessions, hence a library of their own beside zv_accounts), and the dialog on Qt Widgets.
add_library(zv_account_tests STATIC account_form.cpp)
target_link_libraries(zv_account_tests PUBLIC zv_accounts zv_net)

find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(Threads REQUIRED)
add_library(zv_accounts_ui STATIC FormAccnX.cpp)
set_target_properties(zv_accounts_ui PROPERTIES AUTOMOC ON)
target_link_libraries(zv_accounts_ui PUBLIC zv_account_tests zv_toolkit Qt6::Widgets Threads::Threads)
