# Small platform helpers: listing files across data folders, and the legacy service registry.
tern5_add_test(tst_orvfileutils SOURCES tst_orvfileutils.cpp)
tern5_add_test(tst_orvservicetypetrader SOURCES tst_orvservicetypetrader.cpp)
