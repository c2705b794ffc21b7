createTask("hub_full_owner.js");
