# Remote runner client against services that send what they should not.
